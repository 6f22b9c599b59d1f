// Writes FIT activity files with Garmin's own FIT JavaScript SDK, so that
// the track reader is tested on files of an independent writer.
//
//   node make_fit_tracks.mjs OUT_DIR
//
// ride.fit: 600 one-second records from 2026-06-01T10:00:00Z with
//   speed      5 m/s, except 16.5 m/s over seconds 311-313 (top speed at 312)
//   heart rate 120 + second / 10 bpm, 182 at second 400 (the highest)
//   power      200 W, 450 W over seconds 200-229 (the hardest 30 s)
//   cadence    80 rpm
//   altitude   1000 m + second / 10 (enhanced altitude)
//   position   moving north from 45.0 N, 6.0 E
//   and a developer field on every record, which readers must skip.
// The expected values are printed as JSON on standard output.
import { Decoder, Encoder, Profile, Stream } from "@garmin/fitsdk";
import * as fs from "node:fs";
import * as path from "node:path";

const out = process.argv[2];
if (!out) {
  console.error("usage: node make_fit_tracks.mjs OUT_DIR");
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

const start = Date.UTC(2026, 5, 1, 10, 0, 0);
const seconds = 600;
const semicircles = (deg) => Math.round((deg * 2 ** 31) / 180);

const speedAt = (t) => (t >= 311 && t <= 313 ? 16.5 : 5);
const heartRateAt = (t) => (t === 400 ? 182 : Math.min(175, 120 + Math.floor(t / 10)));
const powerAt = (t) => (t >= 200 && t < 230 ? 450 : 200);

const developerDataIdMesg = {
  mesgNum: Profile.MesgNum.DEVELOPER_DATA_ID,
  applicationId: Array(16).fill(7),
  developerDataIndex: 0,
};
const fieldDescriptionMesg = {
  mesgNum: Profile.MesgNum.FIELD_DESCRIPTION,
  developerDataIndex: 0,
  fieldDefinitionNumber: 0,
  fitBaseTypeId: 0x84, // uint16
  fieldName: "Doughnuts Earned",
  units: "doughnuts",
};
const encoder = new Encoder({ fieldDescriptions: { 0: { developerDataIdMesg, fieldDescriptionMesg } } });
encoder.onMesg(Profile.MesgNum.FILE_ID, {
  manufacturer: "development",
  product: 1,
  timeCreated: new Date(start),
  type: "activity",
});
encoder.writeMesg(developerDataIdMesg);
encoder.writeMesg(fieldDescriptionMesg);
encoder.onMesg(Profile.MesgNum.EVENT, {
  timestamp: new Date(start),
  event: "timer",
  eventType: "start",
});
let lat = 45.0;
for (let t = 0; t < seconds; t += 1) {
  const speed = speedAt(t);
  lat += speed / 111195; // metres north per degree of latitude
  encoder.onMesg(Profile.MesgNum.RECORD, {
    timestamp: new Date(start + t * 1000),
    positionLat: semicircles(lat),
    positionLong: semicircles(6.0),
    enhancedAltitude: 1000 + t / 10,
    enhancedSpeed: speed,
    heartRate: heartRateAt(t),
    cadence: 80,
    power: powerAt(t),
    temperature: 18,
    developerFields: { 0: t % 7 },
  });
}
encoder.onMesg(Profile.MesgNum.EVENT, {
  timestamp: new Date(start + seconds * 1000),
  event: "timer",
  eventType: "stopAll",
});
const ride = encoder.close();
fs.writeFileSync(path.join(out, "ride.fit"), ride);

// The ride as devices damage it (a battery that dies, a crash, a sync that
// stops): cut at many places, a byte changed in the data, in the checksum
// and in the header's checksum, a header whose data size was never written.
// Each with the records Garmin's own decoder reads from it.
const damaged = {};
const sdkRecords = (bytes) => {
  const { messages } = new Decoder(Stream.fromByteArray(bytes)).read();
  return messages.recordMesgs?.length ?? 0;
};
const variant = (name, bytes) => {
  fs.mkdirSync(path.join(out, "damaged"), { recursive: true });
  fs.writeFileSync(path.join(out, "damaged", `${name}.fit`), bytes);
  damaged[name] = { file: `damaged/${name}.fit`, sdk_records: sdkRecords(bytes) };
};
for (const share of [0.01, 0.1, 0.33, 0.5, 0.77, 0.9, 0.999]) {
  variant(`cut-${share}`, ride.subarray(0, Math.floor(ride.length * share)));
}
variant("cut-checksum", ride.subarray(0, ride.length - 2));
variant("cut-header", ride.subarray(0, 10));
const changed = (at) => {
  const bytes = Buffer.from(ride);
  bytes[at] ^= 0x01;
  return bytes;
};
variant("changed-data", changed(Math.floor(ride.length / 2)));
variant("changed-checksum", changed(ride.length - 1));
variant("changed-header-checksum", changed(12));
const sizeZero = Buffer.from(ride);
sizeZero.writeUInt32LE(0, 4);
sizeZero.writeUInt16LE(0, 12);
variant("data-size-zero", sizeZero);
const sizeTooLarge = Buffer.from(ride);
sizeTooLarge.writeUInt32LE(ride.length * 4, 4);
sizeTooLarge.writeUInt16LE(0, 12);
variant("data-size-too-large", sizeTooLarge);

console.log(
  JSON.stringify({
    start: start / 1000,
    seconds,
    top_speed_mps: 16.5,
    top_speed_second: 312,
    max_heart_rate: 182,
    max_heart_rate_second: 400,
    best_power_watts: 450,
    best_power_from: 200,
    damaged,
  }),
);
