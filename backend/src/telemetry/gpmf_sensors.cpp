/*
 * Reads the timed metadata track of an MP4 through its sample table and turns the GPMF items in it
 * into timed sensor series, scene scores and face boxes. Data flows one way: read_gpmf_payloads
 * locates and loads payloads, parse_camera_sensors decodes them and places the samples in time,
 * and camera_gravity_at answers queries on the result. The gravity at the start is worked out
 * after the last payload, because it needs the accelerometer and orientation series complete.
 * Lookups by time are binary searches, so they depend on payloads being handed over in ascending
 * time.
 */
#include "telemetry/gpmf_sensors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

#include "core/media_path.hpp"
#include "telemetry/gpmf_klv.hpp"
#include "telemetry/gpmf_parser.hpp"
#include "telemetry/mp4_boxes.hpp"

namespace zelko {
namespace {

// ---- The MP4's sample table -------------------------------------------

struct TrackTable {
  double timescale = 0;
  // Sizes, offsets and durations are parallel: table_of leaves them equally long, and
  // read_gpmf_payloads indexes them with one counter.
  std::vector<std::uint64_t> durations;  // per sample, in timescale units
  std::vector<std::uint64_t> sizes;
  std::vector<std::uint64_t> offsets;
};

// The full-box payload after its version and flags, when it has at least
// `need` more bytes.
std::optional<std::string_view> full_box(std::string_view payload, size_t need) {
  // Callers' offsets count from after the four version and flag bytes, so `need` of 8 asks for a
  // payload of 12 bytes. An empty payload fails here as well.
  if (payload.size() < 4 + need) return std::nullopt;
  return payload.substr(4);
}

// After the flags come the entry count (bytes 0-3), the first entry's size (4-7) and its format
// code (8-11), which is why 12 bytes are required. Only the first entry decides.
bool is_gpmd_track(std::string_view stbl) {
  const auto stsd = full_box(mp4_child(stbl, "stsd").payload, 4 + 8);
  return stsd && big_endian(*stsd, 0, 4) >= 1 && stsd->substr(8, 4) == "gpmd";
}

// Joins the separate MP4 tables into one size, offset and duration per sample. A track of another
// format, or one lacking a needed table, gives nothing, so the caller can go on to the next track.
std::optional<TrackTable> table_of(std::string_view trak) {
  const std::string_view mdia = mp4_child(trak, "mdia").payload;
  const std::string_view stbl = mp4_child(mp4_child(mdia, "minf").payload, "stbl").payload;
  if (!is_gpmd_track(stbl)) return std::nullopt;
  TrackTable t;
  const std::string_view mdhd = mp4_child(mdia, "mdhd").payload;
  // Version 1 stores two 64-bit times before the timescale, putting it at 4 + 8 + 8 = 20; version
  // 0 stores 32-bit ones, putting it at 4 + 4 + 4 = 12.
  if (mdhd.size() >= 4 && mdhd[0] == 1 && mdhd.size() >= 24) {
    t.timescale = static_cast<double>(big_endian(mdhd, 20, 4));
  } else if (mdhd.size() >= 16) {
    t.timescale = static_cast<double>(big_endian(mdhd, 12, 4));
  }
  // The timescale later divides every time, so zero, also its value when neither layout fitted,
  // ends here.
  if (!(t.timescale > 0)) return std::nullopt;

  const auto stsz = full_box(mp4_child(stbl, "stsz").payload, 8);
  if (!stsz) return std::nullopt;
  // A nonzero fixed size holds for every sample and no size list follows it; zero means one 32-bit
  // size per sample. The count comes from the file, so it is capped before it drives the loop.
  const std::uint64_t fixed = big_endian(*stsz, 0, 4);
  const std::uint64_t count = std::min<std::uint64_t>(big_endian(*stsz, 4, 4), kMaxGpmfPayloads);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (fixed != 0) {
      t.sizes.push_back(fixed);
    } else {
      // A list shorter than its count keeps the entries that are wholly there: entry 0 needs 12
      // bytes, entry 1 needs 16.
      if (8 + (i + 1) * 4 > stsz->size()) break;
      t.sizes.push_back(big_endian(*stsz, 8 + i * 4, 4));
    }
  }

  const auto stts = full_box(mp4_child(stbl, "stts").payload, 4);
  if (!stts) return std::nullopt;
  const std::uint64_t runs = big_endian(*stts, 0, 4);
  // Durations are stored as runs of (count, delta): (3, 1001), (1, 500) becomes 1001, 1001, 1001,
  // 500. Stopping at the number of sizes keeps a huge run count from filling memory.
  for (std::uint64_t r = 0; r < runs && 4 + (r + 1) * 8 <= stts->size() && t.durations.size() < t.sizes.size(); ++r) {
    const std::uint64_t n = big_endian(*stts, 4 + r * 8, 4);
    const std::uint64_t delta = big_endian(*stts, 8 + r * 8, 4);
    for (std::uint64_t k = 0; k < n && t.durations.size() < t.sizes.size(); ++k) t.durations.push_back(delta);
  }

  std::vector<std::uint64_t> chunks;
  // Chunk offsets are 32-bit in stco and 64-bit in co64; the second is looked at only when the
  // first gives no usable box.
  if (const auto stco = full_box(mp4_child(stbl, "stco").payload, 4)) {
    const std::uint64_t n = big_endian(*stco, 0, 4);
    for (std::uint64_t c = 0; c < n && 4 + (c + 1) * 4 <= stco->size() && c < kMaxGpmfPayloads; ++c) {
      chunks.push_back(big_endian(*stco, 4 + c * 4, 4));
    }
  } else if (const auto co64 = full_box(mp4_child(stbl, "co64").payload, 4)) {
    const std::uint64_t n = big_endian(*co64, 0, 4);
    for (std::uint64_t c = 0; c < n && 4 + (c + 1) * 8 <= co64->size() && c < kMaxGpmfPayloads; ++c) {
      chunks.push_back(big_endian(*co64, 4 + c * 8, 8));
    }
  }
  const auto stsc = full_box(mp4_child(stbl, "stsc").payload, 4);
  if (!stsc || chunks.empty()) return std::nullopt;
  struct Run {
    std::uint64_t first_chunk, per_chunk;
  };
  // Each 12-byte entry gives the first chunk of a run and the samples per chunk; its third field,
  // the sample description index, is not read.
  std::vector<Run> spread;
  const std::uint64_t entries = big_endian(*stsc, 0, 4);
  for (std::uint64_t e = 0; e < entries && 4 + (e + 1) * 12 <= stsc->size() && e < kMaxGpmfPayloads; ++e) {
    spread.push_back({big_endian(*stsc, 4 + e * 12, 4), big_endian(*stsc, 8 + e * 12, 4)});
  }
  size_t sample = 0;
  size_t run = 0;
  // Chunk numbers in the runs start at 1, hence the comparisons with c + 1. With runs (1, 2) and
  // (3, 1) and four chunks, the chunks hold 2, 2, 1 and 1 samples.
  for (size_t c = 0; c < chunks.size() && sample < t.sizes.size(); ++c) {
    while (run + 1 < spread.size() && spread[run + 1].first_chunk <= c + 1) ++run;
    // A chunk before the first run has no known sample count, so no later offset could be matched
    // to its sample.
    if (spread.empty() || spread[run].first_chunk > c + 1) break;
    std::uint64_t at = chunks[c];
    // Samples lie back to back within a chunk: a chunk at 1000 with sizes 40 and 60 gives offsets
    // 1000 and 1040.
    for (std::uint64_t k = 0; k < spread[run].per_chunk && sample < t.sizes.size(); ++k, ++sample) {
      t.offsets.push_back(at);
      at += t.sizes[sample];
    }
  }
  // Samples that no chunk placed are cut off. Where the duration runs ended early, the last known
  // duration is repeated, so the three lists match in length.
  t.sizes.resize(t.offsets.size());
  t.durations.resize(t.offsets.size(), t.durations.empty() ? 0 : t.durations.back());
  return t;
}

// ---- GPMF values -----------------------------------------------------

size_t type_size(char type) {
  // Zero stands for a type without a known width; callers test for it before they divide by the
  // width.
  switch (type) {
    case 'b': case 'B': case 'c': return 1;
    case 's': case 'S': return 2;
    case 'f': case 'F': case 'l': case 'L': case 'q': return 4;
    case 'd': case 'j': case 'J': case 'Q': return 8;
    case 'G': case 'U': return 16;
    default: return 0;
  }
}

// One value of a basic type at `at` (the caller has checked the bytes).
double value_at(std::string_view d, size_t at, char type) {
  switch (type) {
    case 'b': return static_cast<std::int8_t>(d[at]);
    case 'B': case 'c': return static_cast<std::uint8_t>(d[at]);
    case 's': return big_endian_s16(d, at);
    case 'S': return static_cast<double>(big_endian(d, at, 2));
    case 'l': return big_endian_s32(d, at);
    // F is a four-character code kept as its 32-bit number, which a double holds exactly, so
    // fourcc_text can get the letters back.
    case 'L': case 'F': return static_cast<double>(big_endian(d, at, 4));
    case 'f': return std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(d, at, 4)));
    case 'd': return std::bit_cast<double>(big_endian(d, at, 8));
    case 'j': return static_cast<double>(static_cast<std::int64_t>(big_endian(d, at, 8)));
    case 'J': return static_cast<double>(big_endian(d, at, 8));
    // q is signed 16.16 fixed point and Q signed 32.32: a raw q of 98304 gives 1.5.
    case 'q': return big_endian_s32(d, at) / 65536.0;
    case 'Q': return static_cast<double>(static_cast<std::int64_t>(big_endian(d, at, 8))) / 4294967296.0;
    default: return 0;
  }
}

// A TYPE text with its arrays spelled out ("f[3]L" -> "fffL"); empty when
// it is malformed.
std::string expanded_type(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (type_size(c) == 0) return {};
    size_t n = 1;
    if (i + 1 < text.size() && text[i + 1] == '[') {
      const size_t close = text.find(']', i + 2);
      // Rejects a missing bracket, an empty count and a count of more than four digits, which also
      // keeps n far from overflow.
      if (close == std::string_view::npos || close == i + 2 || close - i > 6) return {};
      n = 0;
      for (size_t k = i + 2; k < close; ++k) {
        if (text[k] < '0' || text[k] > '9') return {};
        n = n * 10 + static_cast<size_t>(text[k] - '0');
      }
      // Moves to the closing bracket, so the loop's own step lands on the next type letter.
      i = close;
    }
    // Caps the expanded text at 255 elements, checked before the append.
    if (out.size() + n > 255) return {};
    out.append(n, c);
  }
  return out;
}

// What a stream says about the data item that follows in it.
struct Sticky {
  // Divisors for the elements in order; empty means the values are left as they are.
  std::vector<double> scale;
  std::string type;   // expanded TYPE
  std::string units;  // SIUN, else UNIT
  std::string axes;   // ORIN: the axes of the values as the sensor gives them
  std::string turned_axes;      // ORIO: the axes after MTRX
  std::vector<double> matrix;   // MTRX: 3x3, row by row, from ORIN to ORIO
};

// A text item as UTF-8: GPMF writes units in Latin-1 (0xB0 °, 0xB2 ²,
// 0xB5 µ).
std::string text_of(std::string_view data) {
  data = data.substr(0, std::min<size_t>(data.size(), 64));
  while (!data.empty() && (data.back() == '\0' || data.back() == ' ')) data.remove_suffix(1);
  std::string s;
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    // Trailing padding is already gone, so a zero byte here lies inside the text and ends it.
    if (b == 0) break;
    if (b < 0x80) {
      s += c;
    } else {
      // A Latin-1 byte from 0x80 up becomes two UTF-8 bytes: 0xB2 is written as 0xC2 0xB2.
      s += static_cast<char>(0xC0 | (b >> 6));
      s += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return s;
}

// Items stored as plain numeric series. SCEN and FACE are absent because read_stream gives them
// their own shapes.
const std::set<std::string, std::less<>> kSampleKeys = {"GRAV", "CORI", "IORI", "GYRO", "ACCL",
                                                        "ISOE", "SHUT", "YAVG", "UNIF"};

// The element types of one sample of an item; empty when its layout does
// not add up.
std::string element_types(const GpmfItem& item, const Sticky& sticky) {
  // A '?' item takes its layout from the TYPE before it, and the widths must add up to the sample
  // size: "fffL" fits only samples of 16 bytes.
  if (item.type == '?') {
    size_t bytes = 0;
    for (const char c : sticky.type) bytes += type_size(c);
    return bytes == item.sample ? sticky.type : std::string();
  }
  const size_t width = type_size(item.type);
  // The zero width test has to come before the modulo. A type 's' item with 6-byte samples gives
  // "sss".
  if (width == 0 || item.type == 'c' || item.type == 'U' || item.type == 'G' || item.sample % width != 0) return {};
  return std::string(item.sample / width, item.type);
}

// The samples of an item, scaled; a sample with a non-finite value, or an
// item whose scale is zero, gives nothing.
std::vector<std::vector<double>> samples_of(std::string_view data, const GpmfItem& item, const Sticky& sticky) {
  const std::string types = element_types(item, sticky);
  std::vector<std::vector<double>> out;
  if (types.empty()) return out;
  // One unusable divisor drops the whole item before any value is read.
  for (const double s : sticky.scale) {
    if (s == 0 || !std::isfinite(s)) return out;
  }
  for (size_t i = 0; i < item.repeat; ++i) {
    // Offsets are absolute, so `data` must be the same buffer the item was found in, not a slice
    // of the item. The callers have checked that the item fits in it.
    size_t at = item.data_at + i * item.sample;
    std::vector<double> values;
    bool finite = true;
    for (size_t e = 0; e < types.size(); ++e) {
      double v = value_at(data, at, types[e]);
      at += type_size(types[e]);
      // Elements beyond the scale list reuse its last divisor, so a single scale of 417 serves all
      // three axes and raw 834 gives 2. Character codes are never divided, but still count as a
      // position in the list.
      if (types[e] != 'F' && !sticky.scale.empty()) v /= sticky.scale[std::min(e, sticky.scale.size() - 1)];
      finite = finite && std::isfinite(v);
      values.push_back(v);
    }
    // GoPro's readers turn the values into the camera's order with MTRX.
    if (sticky.matrix.size() == 9 && values.size() == 3) {
      // The copy is needed because each output row reads all three inputs while `values` is being
      // overwritten.
      const std::vector<double> in = values;
      for (size_t r = 0; r < 3; ++r) values[r] = sticky.matrix[r * 3] * in[0] + sticky.matrix[r * 3 + 1] * in[1] + sticky.matrix[r * 3 + 2] * in[2];
    }
    if (finite) out.push_back(std::move(values));
  }
  return out;
}

// The element count alone picks the layout, so TYPE must already be expanded. A count of five or
// more that matches no known layout still gives the ID and the box.
std::optional<FaceBox> face_of(const std::vector<double>& e) {
  FaceBox f;
  if (e.size() == 9) {  // HERO10 on: ver, confidence, ID, x, y, w, h, smile, blink
    f.id = static_cast<int>(e[2]);
    f.x = e[3], f.y = e[4], f.w = e[5], f.h = e[6];
    f.confidence = e[1] / 100.0;
    f.smile = e[7] / 100.0;
    return f;
  }
  if (e.size() < 5) return std::nullopt;
  // HERO6: ID, x, y, w, h; HERO7: ... then 17 unused and smile; HERO8:
  // ... then confidence and smile.
  f.id = static_cast<int>(e[0]);
  f.x = e[1], f.y = e[2], f.w = e[3], f.h = e[4];
  if (e.size() == 7) {
    f.confidence = e[5] / 100.0;
    f.smile = e[6] / 100.0;
  } else if (e.size() == 23) {
    // Five leading values and 17 unused ones put smile at index 22 of 23.
    f.smile = e[22] / 100.0;
  }
  return f;
}

std::string fourcc_text(double v) {
  const auto n = static_cast<std::uint32_t>(v);
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Takes the bytes from the highest down, so 0x534E4F57 reads "SNOW"; unprintable bytes are
    // left out.
    const char c = static_cast<char>((n >> shift) & 0xff);
    if (c >= 0x20 && c < 0x7f) s += c;
  }
  return s;
}

// The samples of one payload, before they are timed: per key, in order.
struct PayloadSamples {
  std::map<std::string, std::vector<std::vector<double>>, std::less<>> series;
  std::map<std::string, std::string, std::less<>> units;
  std::vector<std::vector<std::pair<std::string, double>>> scenes;
  // One entry per FACE item, also when it holds no face: the entry's position among the others
  // gives its time.
  std::vector<std::vector<FaceBox>> faces;
  std::string axes;
};

// Bounds the recursion of read_container on nested data; containers found at this depth are passed
// over.
constexpr int kMaxDepth = 4;

void read_face(std::string_view d, size_t from, size_t to, const Sticky& sticky, std::vector<FaceBox>& out);

// Walks one stream in file order. Descriptive items change `sticky` and apply to the data items
// after them, and a fresh `sticky` per stream keeps one sensor's scale from reaching another's
// values.
void read_stream(std::string_view d, size_t from, size_t to, PayloadSamples& out) {
  Sticky sticky;
  for (size_t at = from; at < to;) {
    const auto item = gpmf_item_at(d.substr(0, to), at);
    // Compares with the room left in the parent. An item that runs past it ends the stream, and
    // what was decoded before it is kept.
    if (!item || item->length() > to - item->data_at) return;
    const std::string_view data = d.substr(item->data_at, item->length());
    const std::string_view key = item->key;
    if (key == "SCAL") {
      // A later SCAL replaces the earlier one whole rather than adding to it.
      sticky.scale.clear();
      const size_t width = type_size(item->type);
      if (width != 0 && item->type != 'c' && item->type != 'F' && item->sample % width == 0) {
        for (size_t k = 0; k + width <= data.size(); k += width) {
          sticky.scale.push_back(value_at(d, item->data_at + k, item->type));
        }
      }
    } else if (key == "TYPE" && item->type == 'c') {
      sticky.type = expanded_type(data);
    } else if ((key == "SIUN" || (key == "UNIT" && sticky.units.empty())) && item->type == 'c') {
      // SIUN overwrites whatever is there while UNIT only fills a gap, so SIUN wins in either
      // order.
      sticky.units = text_of(data);
    } else if (key == "ORIN" && item->type == 'c') {
      sticky.axes = text_of(data);
    } else if (key == "ORIO" && item->type == 'c') {
      sticky.turned_axes = text_of(data);
    } else if (key == "MTRX" && item->type == 'f' && item->length() == 36) {
      sticky.matrix.clear();
      for (size_t k = 0; k < 36; k += 4) sticky.matrix.push_back(value_at(d, item->data_at + k, 'f'));
      // One non-finite entry discards the matrix. Samples then stay in sensor order, and the axes
      // below come from ORIN to match.
      if (!std::all_of(sticky.matrix.begin(), sticky.matrix.end(), [](double v) { return std::isfinite(v); })) sticky.matrix.clear();
    } else if (key == "SCEN") {
      std::vector<std::pair<std::string, double>> classes;
      for (const auto& s : samples_of(d, *item, sticky)) {
        // Each sample is a class code followed by its score; shorter ones cannot form a pair.
        if (s.size() >= 2) classes.emplace_back(fourcc_text(s[0]), s[1]);
      }
      out.scenes.push_back(std::move(classes));
    } else if (key == "FACE") {
      std::vector<FaceBox> boxes;
      // Type 0 marks a container, whose inner FACE items together make one entry; otherwise the
      // item holds the boxes itself.
      if (item->type == 0) {
        read_face(d, item->data_at, item->data_at + item->length(), sticky, boxes);
      } else {
        for (const auto& s : samples_of(d, *item, sticky)) {
          if (auto f = face_of(s)) boxes.push_back(*f);
        }
      }
      out.faces.push_back(std::move(boxes));
    } else if (kSampleKeys.count(key) != 0 && item->type != 0) {
      auto& list = out.series[std::string(key)];
      // Appends, since a key may occur more than once in a payload; the combined list is timed as
      // one.
      for (auto& s : samples_of(d, *item, sticky)) list.push_back(std::move(s));
      out.units.emplace(std::string(key), sticky.units);
      if (key == "ACCL") {
        // The letters must describe the values as stored: after the matrix turned them that is
        // ORIO, otherwise ORIN.
        const std::string& axes = sticky.matrix.size() == 9 ? sticky.turned_axes : sticky.axes;
        if (!axes.empty()) out.axes = axes;
      }
    }
    at = item->end();
  }
}

// A FACE container (faces found after their frame, with TICK/TOCK): the
// FACE items inside are the faces of one time.
void read_face(std::string_view d, size_t from, size_t to, const Sticky& sticky, std::vector<FaceBox>& out) {
  for (size_t at = from; at < to;) {
    const auto item = gpmf_item_at(d.substr(0, to), at);
    if (!item || item->length() > to - item->data_at) return;
    if (item->key == "FACE" && item->type != 0) {
      // Uses the scale and TYPE of the enclosing stream, as descriptive items inside the container
      // are not read.
      for (const auto& s : samples_of(d, *item, sticky)) {
        if (auto f = face_of(s)) out.push_back(*f);
      }
    }
    at = item->end();
  }
}

// Descends through containers until it meets streams and ignores data items outside them. A broken
// item ends only its own level: the parent goes on after the container.
void read_container(std::string_view d, size_t from, size_t to, PayloadSamples& out, int depth) {
  for (size_t at = from; at < to;) {
    const auto item = gpmf_item_at(d.substr(0, to), at);
    if (!item || item->length() > to - item->data_at) return;
    if (item->type == 0 && depth < kMaxDepth) {
      if (item->key == "STRM") {
        read_stream(d, item->data_at, item->data_at + item->length(), out);
      } else {
        read_container(d, item->data_at, item->data_at + item->length(), out, depth + 1);
      }
    }
    at = item->end();
  }
}

double slot_time(const GpmfPayload& p, size_t i, size_t n) {
  return p.start + static_cast<double>(i) * p.duration / static_cast<double>(n);
}

// ---- Vectors -----------------------------------------------------------

using Vec = std::array<double, 3>;

double norm(const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

std::optional<Vec> unit(const Vec& v) {
  const double n = norm(v);
  // Written as a negated comparison so that NaN is refused too. Callers use the empty result to
  // fall back to another source.
  if (!(n > 1e-9) || !std::isfinite(n)) return std::nullopt;
  return Vec{v[0] / n, v[1] / n, v[2] / n};
}

// `v` turned by the unit quaternion (w, x, y, z), or by its inverse.
Vec rotate(const std::vector<double>& q, const Vec& v, bool inverse) {
  // The caller must have checked that q has four values. It is normalised first, since the matrix
  // below is a pure rotation only for unit length; a near-zero quaternion leaves v unturned.
  double w = q[0], x = q[1], y = q[2], z = q[3];
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  if (!(n > 1e-9)) return v;
  w /= n, x /= n, y /= n, z /= n;
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  Vec out{};
  for (int i = 0; i < 3; ++i) {
    // The inverse of a rotation is its transpose, so swapping the indices is enough. A quarter
    // turn about z takes (1, 0, 0) to (0, 1, 0), and its inverse takes it to (0, -1, 0).
    for (int k = 0; k < 3; ++k) out[i] += (inverse ? r[k][i] : r[i][k]) * v[k];
  }
  return out;
}

// Turns each accelerometer reading back into the frame of the clip's start with the orientation
// nearest in time, then adds them up. Gravity points the same way there and accumulates, while
// brief movements tend to cancel. Without orientation data there is no result.
std::optional<Vec> start_gravity(const CameraSensors& c) {
  const SensorStream* accl = c.stream("ACCL");
  const SensorStream* cori = c.stream("CORI");
  if (cori == nullptr || cori->samples.empty()) return std::nullopt;
  Vec sum{};
  if (accl != nullptr) {
    for (const auto& a : accl->samples) {
      const SensorSample* q = nearest_sample(cori, a.time, kGravityReachSec);
      if (q == nullptr || q->values.size() < 4 || a.values.size() < 3) continue;
      const Vec back = rotate(q->values, accelerometer_in_picture(a.values, c.accelerometer_axes), true);
      for (int k = 0; k < 3; ++k) sum[k] += back[k];
    }
  }
  // Without an accelerometer the camera is taken to have started level.
  return unit(sum).value_or(Vec{0, 1, 0});
}

}  // namespace

std::vector<GpmfPayload> read_gpmf_payloads(const std::string& video_path, size_t max_payloads) {
  std::vector<GpmfPayload> out;
  try {
    const MediaFile in = MediaFile::open(video_path);
    const auto moov = read_moov(in);
    if (!moov) return out;
    std::optional<TrackTable> table;
    for (const Mp4Box& box : mp4_boxes(*moov)) {
      // The assignment inside the condition is intended: a track that yields no table leaves
      // `table` empty and the search goes on, so the first usable GPMF track wins.
      if (box.type == "trak" && (table = table_of(box.payload))) break;
    }
    if (!table) return out;
    // Time is summed in whole timescale units and divided only on output, so rounding errors do
    // not build up over a long clip.
    std::uint64_t clock = 0;
    std::uint64_t total = 0;
    for (size_t i = 0; i < table->offsets.size() && i < max_payloads; ++i) {
      const std::uint64_t size = table->sizes[i];
      const std::uint64_t at = table->offsets[i];
      // Testing `at` first keeps the subtraction from wrapping below zero. The loop stops rather
      // than skips, so the result is an unbroken run from the start of the track.
      if (size > kMaxGpmfPayloadBytes || at > in.size() || size > in.size() - at) break;
      total += size;
      // The running total is checked before the buffer is allocated.
      if (total > kMaxGpmfTrackBytes) break;
      GpmfPayload p;
      p.bytes.resize(size);
      if (in.read_at(at, p.bytes.data(), size) != size) break;
      p.start = static_cast<double>(clock) / table->timescale;
      p.duration = static_cast<double>(table->durations[i]) / table->timescale;
      clock += table->durations[i];
      out.push_back(std::move(p));
    }
  } catch (const MediaFileError&) {
    // Nothing readable there.
  }
  return out;
}

// Needs samples in ascending time. The pointer refers into the stream, so it lasts only as long as
// its samples stay unchanged.
const SensorSample* nearest_sample(const SensorStream* s, double t, double reach) {
  if (s == nullptr || s->samples.empty()) return nullptr;
  auto it = std::lower_bound(s->samples.begin(), s->samples.end(), t,
                             [](const SensorSample& a, double v) { return a.time < v; });
  // A time past the end falls back to the last sample; the distance test at the end still applies
  // to it.
  if (it == s->samples.end()) it = std::prev(it);
  // The strict comparison gives a tie to the later sample: between 1.0 and 2.0, a time of 1.5
  // picks 2.0 and 1.4 picks 1.0.
  if (it != s->samples.begin() && std::fabs(std::prev(it)->time - t) < std::fabs(it->time - t)) it = std::prev(it);
  return std::fabs(it->time - t) <= reach ? &*it : nullptr;
}

const SensorStream* CameraSensors::stream(std::string_view key) const {
  const auto it = streams.find(key);
  // A key whose samples were all dropped still has an entry, so an empty stream is reported as
  // absent. Callers then need only the null test.
  return it == streams.end() || it->second.samples.empty() ? nullptr : &it->second;
}

CameraSensors parse_camera_sensors(const std::vector<GpmfPayload>& payloads) {
  CameraSensors c;
  for (const GpmfPayload& p : payloads) {
    PayloadSamples got;
    read_container(p.bytes, 0, p.bytes.size(), got, 0);
    for (auto& [key, list] : got.series) {
      auto& stream = c.streams[key];
      // The first non-empty units seen for a key are kept for the whole clip.
      if (stream.units.empty()) stream.units = got.units[key];
      for (size_t i = 0; i < list.size(); ++i) stream.samples.push_back({slot_time(p, i, list.size()), std::move(list[i])});
    }
    for (size_t i = 0; i < got.scenes.size(); ++i) {
      c.scenes.push_back({slot_time(p, i, got.scenes.size()), std::move(got.scenes[i])});
    }
    for (size_t i = 0; i < got.faces.size(); ++i) {
      c.faces.push_back({slot_time(p, i, got.faces.size()), std::move(got.faces[i])});
    }
    // The last payload that names axes decides for the whole series, including earlier samples.
    if (!got.axes.empty()) c.accelerometer_axes = got.axes;
  }
  // Must stay after the loop, as it reads the finished ACCL and CORI streams and the final axes.
  c.start_gravity = start_gravity(c);
  return c;
}

CameraSensors read_camera_sensors(const std::string& video_path) {
  return parse_camera_sensors(read_gpmf_payloads(video_path));
}

bool has_camera_gravity(const std::string& video_path) {
  // Every payload of a camera that writes it holds some.
  return parse_camera_sensors(read_gpmf_payloads(video_path, 2)).stream("GRAV") != nullptr;
}

std::array<double, 3> accelerometer_in_picture(const std::vector<double>& values, std::string_view axes) {
  // The camera's axes: X across the picture, Y along the lens, Z up and
  // down; the picture frame is (X, Z, Y).
  double camera[3] = {0, 0, 0};  // X, Y, Z
  // Fewer than three letters means the default order for all three values, not a mix of both.
  const std::string_view order = axes.size() >= 3 ? axes : std::string_view("ZXY");
  for (size_t i = 0; i < 3 && i < values.size(); ++i) {
    const char a = order[i];
    // A lower-case letter marks a reversed axis. Axes "YxZ" with values (1, 2, 3) give X = -2, Y =
    // 1, Z = 3, returned as (-2, 3, 1). A letter outside X to Z leaves its value out.
    const double sign = (a >= 'a' && a <= 'z') ? -1.0 : 1.0;
    const char up = static_cast<char>(a & ~0x20);
    if (up >= 'X' && up <= 'Z') camera[up - 'X'] = sign * values[i];
  }
  return {camera[0], camera[2], camera[1]};
}

// Tries the sources in a fixed order: GRAV, then the start gravity turned by CORI, then averaged
// ACCL. A source with no sample in reach, or with a vector of no usable direction, passes on to
// the next.
std::optional<CameraGravity> camera_gravity_at(const CameraSensors& c, double t) {
  if (const SensorSample* g = nearest_sample(c.stream("GRAV"), t, kGravityReachSec); g != nullptr && g->values.size() >= 3) {
    if (const auto down = unit({g->values[0], g->values[1], g->values[2]})) return CameraGravity{*down, GravitySource::kGrav};
  }
  if (const SensorSample* q = nearest_sample(c.stream("CORI"), t, kGravityReachSec);
      q != nullptr && q->values.size() >= 4 && c.start_gravity) {
    // Turns forward, the opposite of start_gravity, to bring the start direction into the camera's
    // frame at `t`.
    if (const auto down = unit(rotate(q->values, *c.start_gravity, false))) return CameraGravity{*down, GravitySource::kCori};
  }
  if (const SensorStream* a = c.stream("ACCL")) {
    const double half = kAccelerometerWindowSec / 2;
    // Sums the readings within half a window on each side of `t` to damp vibration. No division is
    // needed, as only the direction is kept; an empty window leaves a zero sum, which `unit`
    // refuses.
    auto it = std::lower_bound(a->samples.begin(), a->samples.end(), t - half,
                               [](const SensorSample& s, double v) { return s.time < v; });
    Vec sum{};
    for (; it != a->samples.end() && it->time <= t + half; ++it) {
      const Vec v = accelerometer_in_picture(it->values, c.accelerometer_axes);
      for (int k = 0; k < 3; ++k) sum[k] += v[k];
    }
    if (const auto down = unit(sum)) return CameraGravity{*down, GravitySource::kAccl};
  }
  return std::nullopt;
}

const char* gravity_source_name(GravitySource source) {
  switch (source) {
    case GravitySource::kGrav: return "GRAV";
    case GravitySource::kCori: return "CORI";
    case GravitySource::kAccl: return "ACCL";
  }
  return "";
}

}  // namespace zelko
