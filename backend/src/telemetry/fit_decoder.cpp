#include "telemetry/fit_decoder.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace zelko {
namespace {

constexpr std::uint16_t kRecordMesg = 20;
constexpr std::uint8_t kTimestampField = 253;
constexpr double kSemicirclesToDegrees = 180.0 / 2147483648.0;

struct FieldDef {
  std::uint8_t num = 0;
  std::uint8_t size = 0;
  std::uint8_t base = 0;  // base type number (low five bits)
};

struct Definition {
  bool defined = false;
  bool big_endian = false;
  std::uint16_t global = 0;
  std::vector<FieldDef> fields;
  size_t developer_bytes = 0;
};

// Size in bytes and whether the type is signed, for each base type number.
struct BaseType {
  std::uint8_t size;
  bool is_signed;
  bool zero_invalid;  // the "z" types: 0 means no value
  bool is_float;
};
constexpr std::array<BaseType, 17> kBaseTypes = {{
    {1, false, false, false},  // 0 enum
    {1, true, false, false},   // 1 sint8
    {1, false, false, false},  // 2 uint8
    {2, true, false, false},   // 3 sint16
    {2, false, false, false},  // 4 uint16
    {4, true, false, false},   // 5 sint32
    {4, false, false, false},  // 6 uint32
    {1, false, false, false},  // 7 string
    {4, true, false, true},    // 8 float32
    {8, true, false, true},    // 9 float64
    {1, false, true, false},   // 10 uint8z
    {2, false, true, false},   // 11 uint16z
    {4, false, true, false},   // 12 uint32z
    {1, false, false, false},  // 13 byte
    {8, true, false, false},   // 14 sint64
    {8, false, false, false},  // 15 uint64
    {8, false, true, false},   // 16 uint64z
}};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  std::uint8_t u8(size_t at) const {
    need(at, 1);
    return static_cast<std::uint8_t>(data_[at]);
  }
  std::uint64_t uint(size_t at, size_t size, bool big_endian) const {
    need(at, size);
    std::uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
      const std::uint64_t byte = static_cast<std::uint8_t>(data_[at + (big_endian ? i : size - 1 - i)]);
      v = (v << 8) | byte;
    }
    return v;
  }
  void need(size_t at, size_t size) const {
    if (at > data_.size() || size > data_.size() - at) throw TrackError("The FIT file is cut short");
  }
  size_t size() const { return data_.size(); }
  std::string_view slice(size_t at, size_t size) const {
    need(at, size);
    return data_.substr(at, size);
  }

 private:
  std::string_view data_;
};

// The field's first value, or nothing when it holds the type's invalid value.
std::optional<double> field_value(const Reader& in, size_t at, const FieldDef& f, bool big_endian) {
  if (f.base >= kBaseTypes.size()) return std::nullopt;
  const BaseType& type = kBaseTypes[f.base];
  if (f.size < type.size || f.base == 7) return std::nullopt;
  const std::uint64_t raw = in.uint(at, type.size, big_endian);
  if (type.is_float) {
    if (type.size == 4) {
      const auto bits = static_cast<std::uint32_t>(raw);
      if (bits == 0xFFFFFFFFu) return std::nullopt;
      float v = 0;
      std::memcpy(&v, &bits, sizeof v);
      return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (raw == ~std::uint64_t{0}) return std::nullopt;
    double v = 0;
    std::memcpy(&v, &raw, sizeof v);
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  const unsigned bits = type.size * 8u;
  const std::uint64_t all = bits == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << bits) - 1);
  if (type.zero_invalid) {
    if (raw == 0) return std::nullopt;
    return static_cast<double>(raw);
  }
  if (type.is_signed) {
    const std::uint64_t invalid = all >> 1;  // 0x7F, 0x7FFF, ...
    if (raw == invalid) return std::nullopt;
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    const auto value = static_cast<std::int64_t>(raw & sign ? raw | ~all : raw);
    return static_cast<double>(value);
  }
  if (raw == all) return std::nullopt;
  return static_cast<double>(raw);
}

void apply_record_field(TrackPoint& p, std::uint8_t num, double v, std::optional<double>& lat,
                        std::optional<double>& lon) {
  switch (num) {
    case 0: lat = v * kSemicirclesToDegrees; break;
    case 1: lon = v * kSemicirclesToDegrees; break;
    case 2: if (!p.metres) p.metres = v / 5 - 500; break;
    case 78: p.metres = v / 5 - 500; break;  // enhanced altitude wins
    case 3: p.heart_rate = v; break;
    case 4: p.cadence = v; break;
    case 6: if (!p.speed_mps) p.speed_mps = v / 1000; break;
    case 73: p.speed_mps = v / 1000; break;  // enhanced speed wins
    case 7: p.power = v; break;
    case 13: p.temperature = v; break;
    default: break;
  }
}

// Reads one data message at `at` with its definition and returns where the
// next message starts. `time` is the header's compressed timestamp, if any;
// a timestamp field sets the full timestamp later compressed ones count
// from. A `record` with a time becomes a point.
size_t read_data(const Reader& in, size_t at, const Definition& def, std::optional<double> time,
                 std::optional<std::uint32_t>& last_timestamp, std::vector<TrackPoint>& out) {
  TrackPoint p;
  std::optional<double> lat;
  std::optional<double> lon;
  for (const FieldDef& f : def.fields) {
    if (f.num == kTimestampField) {
      if (auto v = field_value(in, at, f, def.big_endian)) {
        last_timestamp = static_cast<std::uint32_t>(*v);
        time = *v;
      }
    } else if (def.global == kRecordMesg) {
      if (auto v = field_value(in, at, f, def.big_endian)) apply_record_field(p, f.num, *v, lat, lon);
    }
    in.need(at, f.size);
    at += f.size;
  }
  in.need(at, def.developer_bytes);
  at += def.developer_bytes;
  if (def.global == kRecordMesg && time) {
    p.time = *time + kFitEpochOffset;
    if (lat && lon) {
      p.lat = lat;
      p.lon = lon;
    }
    check_point_count(out.size() + 1, "FIT");
    out.push_back(p);
  }
  return at;
}

// Decodes the messages of one FIT file in [from, to); appends records. With
// `recover`, decoding stops quietly where it cannot go on (a message cut in
// half, one never defined) or where the records turn to nonsense (a time
// decades away, or going back by more than a day): what came before is kept.
void decode_messages(const Reader& in, size_t from, size_t to, std::vector<TrackPoint>& out, bool recover) {
  constexpr double kMostBackwards = 86400;
  std::array<Definition, 16> local{};
  std::optional<std::uint32_t> last_timestamp;
  size_t at = from;
  try {
    while (at < to) {
      const size_t kept = out.size();
      const std::uint8_t header = in.u8(at++);
      if (header & 0x80) {
        // Compressed timestamp: a data message whose time is carried in the
        // header as an offset from the last full timestamp.
        const Definition& def = local[(header >> 5) & 0x03];
        if (!def.defined) throw TrackError("The FIT file uses a message it never defined");
        std::optional<double> time;
        if (last_timestamp) {
          const std::uint32_t offset = header & 0x1F;
          std::uint32_t t = (*last_timestamp & ~0x1Fu) + offset;
          if (offset < (*last_timestamp & 0x1Fu)) t += 0x20;
          last_timestamp = t;
          time = t;
        }
        at = read_data(in, at, def, time, last_timestamp, out);
      } else if (header & 0x40) {
        // Definition message.
        const std::uint8_t type = header & 0x0F;
        Definition def;
        def.defined = true;
        def.big_endian = in.u8(at + 1) == 1;
        def.global = static_cast<std::uint16_t>(in.uint(at + 2, 2, def.big_endian));
        const size_t count = in.u8(at + 4);
        at += 5;
        for (size_t i = 0; i < count; ++i) {
          FieldDef f{in.u8(at), in.u8(at + 1), static_cast<std::uint8_t>(in.u8(at + 2) & 0x1F)};
          def.fields.push_back(f);
          at += 3;
        }
        if (header & 0x20) {
          const size_t dev_count = in.u8(at++);
          for (size_t i = 0; i < dev_count; ++i) {
            def.developer_bytes += in.u8(at + 1);
            at += 3;
          }
        }
        local[type] = std::move(def);
      } else {
        const Definition& def = local[header & 0x0F];
        if (!def.defined) throw TrackError("The FIT file uses a message it never defined");
        at = read_data(in, at, def, std::nullopt, last_timestamp, out);
      }
      if (!recover) continue;
      if (at > to) {  // the message ran into the file's checksum
        out.resize(kept);
        return;
      }
      if (out.size() > kept) {
        const double t = out.back().time;
        const bool backwards = kept > 0 && t < out[kept - 1].time - kMostBackwards;
        if (!is_plausible_track_time(t) || backwards) {
          out.resize(kept);
          return;
        }
      }
    }
  } catch (const TrackTooLarge&) {
    throw;
  } catch (const TrackError&) {
    if (!recover) throw;
    return;
  }
  if (at != to && !recover) throw TrackError("The FIT file's last message runs past its end");
}

std::uint16_t le16(const Reader& in, size_t at) { return static_cast<std::uint16_t>(in.uint(at, 2, false)); }

}  // namespace

std::uint16_t fit_crc(std::string_view bytes, std::uint16_t crc) {
  static constexpr std::array<std::uint16_t, 16> kTable = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                                           0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                                           0x5000, 0x9C01, 0x8801, 0x4400};
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    std::uint16_t tmp = kTable[crc & 0xF];
    crc = (crc >> 4) & 0x0FFF;
    crc = crc ^ tmp ^ kTable[byte & 0xF];
    tmp = kTable[crc & 0xF];
    crc = (crc >> 4) & 0x0FFF;
    crc = crc ^ tmp ^ kTable[(byte >> 4) & 0xF];
  }
  return crc;
}

Track parse_fit(std::string_view data) {
  const Reader in(data);
  Track track;
  track.format = "fit";
  // A damaged file is read as far as its messages decode: what happened
  // (and the error when nothing at all can be read) is kept.
  std::string damage;
  std::string refusal;
  size_t at = 0;
  while (at < data.size()) {
    // Chained files follow each other; padding of zero bytes may end the file.
    if (data.find_first_not_of('\0', at) == std::string_view::npos) break;
    if (data.size() - at < 12) {
      damage = "Cut short";
      refusal = "The FIT file is cut short";
      break;
    }
    const size_t header_size = in.u8(at);
    if (header_size < 12 || in.slice(at + 8, 4) != ".FIT") {
      if (at == 0) throw TrackError("The file is not a FIT file");
      damage = "Damaged";
      refusal = "The FIT file is damaged";
      break;
    }
    if (data.size() - at < header_size) {
      damage = "Cut short";
      refusal = "The FIT file is cut short";
      break;
    }
    const std::uint32_t data_size = static_cast<std::uint32_t>(in.uint(at + 4, 4, false));
    bool header_ok = true;
    if (header_size >= 14) {
      const std::uint16_t stored = le16(in, at + 12);
      header_ok = stored == 0 || stored == fit_crc(in.slice(at, 12));
    }
    const size_t end = at + header_size + data_size;
    const bool whole = data_size > 0 && end >= at && end <= data.size() && data.size() - end >= 2;
    if (whole && header_ok && le16(in, end) == fit_crc(in.slice(at, end - at))) {
      decode_messages(in, at + header_size, end, track.points, false);
      at = end + 2;
      continue;
    }
    // Cut short (no checksum, a data size of 0 or past the file's end) or
    // damaged (a checksum that does not match): its messages as far as
    // they decode, and nothing after it.
    damage = whole ? "Damaged" : "Cut short";
    refusal = !whole          ? "The FIT file is cut short"
              : !header_ok    ? "The FIT file's header is damaged (its CRC does not match)"
                              : "The FIT file is damaged (its CRC does not match)";
    decode_messages(in, at + header_size, whole ? end : data.size(), track.points, true);
    break;
  }
  if (!damage.empty() && track.points.empty()) throw TrackError(refusal);
  finish_track(track, "The FIT file holds no timed record messages");
  if (!damage.empty()) track.warning = partial_track_warning(track.points, damage);
  return track;
}

}  // namespace zelko
