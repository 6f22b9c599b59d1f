// Builds GPMF byte streams for tests: items with big-endian headers and
// payloads padded to four bytes, the way cameras write them.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelko::testing {

inline void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline std::string gpmf_item(const std::string& key, char type, int struct_size, int repeat, const std::string& payload) {
  std::string out = key;
  out += type;
  out += static_cast<char>(struct_size);
  put_be(out, static_cast<std::uint64_t>(repeat), 2);
  out += payload;
  while (out.size() % 4 != 0) out += '\0';
  return out;
}

inline std::string scal_l(const std::vector<std::int32_t>& values) {
  std::string payload;
  for (auto v : values) put_be(payload, static_cast<std::uint32_t>(v), 4);
  return gpmf_item("SCAL", 'l', 4, static_cast<int>(values.size()), payload);
}

inline std::string scal_s(const std::vector<std::int16_t>& values) {
  std::string payload;
  for (auto v : values) put_be(payload, static_cast<std::uint16_t>(v), 2);
  return gpmf_item("SCAL", 's', 2, static_cast<int>(values.size()), payload);
}

// One GPS block: samples of (lat, lon, alt m, speed m/s) scaled by 1e7, 1e7,
// 1000, 1000 (or the given speed scale), plus a fifth word as GoPro writes.
inline std::string gps_block(const std::vector<std::vector<double>>& samples, const std::string& key = "GPS5",
                             std::int32_t speed_scale = 1000) {
  std::string payload;
  const int words = key == "GPS9" ? 9 : 5;
  for (const auto& s : samples) {
    put_be(payload, static_cast<std::uint32_t>(static_cast<std::int32_t>(s[0] * 1e7)), 4);
    put_be(payload, static_cast<std::uint32_t>(static_cast<std::int32_t>(s[1] * 1e7)), 4);
    put_be(payload, static_cast<std::uint32_t>(static_cast<std::int32_t>(s[2] * 1000)), 4);
    put_be(payload, static_cast<std::uint32_t>(static_cast<std::int32_t>(s[3] * (speed_scale == 0 ? 1000 : speed_scale))), 4);
    for (int w = 4; w < words; ++w) put_be(payload, 0, 4);
  }
  std::vector<std::int32_t> scales{10000000, 10000000, 1000, speed_scale, 100};
  for (int w = 5; w < words; ++w) scales.push_back(1);
  return scal_l(scales) + gpmf_item(key, 'l', 4 * words, static_cast<int>(samples.size()), payload);
}

// One ACCL block of `count` samples, each (x, y, z) in m/s², scaled by `scale`
// (no SCAL item when scale is 0: the reader then divides by 100).
inline std::string accl_block(int count, double x, double y, double z, std::int16_t scale = 418) {
  std::string payload;
  const double div = scale == 0 ? 100 : scale;
  for (int i = 0; i < count; ++i) {
    for (double v : {x, y, z}) put_be(payload, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * div)), 2);
  }
  return (scale == 0 ? std::string() : scal_s({scale})) + gpmf_item("ACCL", 's', 6, count, payload);
}

// Writes `v` big-endian over `bytes` bytes at `at`.
inline void overwrite_be(std::string& out, size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * (bytes - 1 - i))) & 0xff);
}

// Rewrites in place the samples of the `key` items of type `type` in
// `bytes` (a whole clip or a track): `edit` gets the whole bytes, where the
// item's data start, its sample size and repeat, and the item's number in
// file order (one item a payload: the payload's number), and writes over the
// data. Nothing moves, so the file's layout stays valid. Returns how many
// items there were.
inline int rewrite_gpmf_items(std::string& bytes, const std::string& key, char type,
                              const std::function<void(std::string&, size_t data, int sample, int repeat, int n)>& edit) {
  int n = 0;
  for (size_t at = bytes.find(key); at != std::string::npos && at + 8 <= bytes.size(); at = bytes.find(key, at + 4)) {
    const int sample = static_cast<std::uint8_t>(bytes[at + 5]);
    const int repeat = (static_cast<std::uint8_t>(bytes[at + 6]) << 8) | static_cast<std::uint8_t>(bytes[at + 7]);
    if (bytes[at + 4] != type || sample == 0 || at + 8 + static_cast<size_t>(sample) * repeat > bytes.size()) continue;
    edit(bytes, at + 8, sample, repeat, n++);
  }
  return n;
}

// One face of the HERO10 layout (version, confidence, ID, box, smile,
// blink), the box in 0-1 of the picture; face_stream's TYPE and SCAL read it.
inline std::string face_box(int id, double x, double y, double w, double h) {
  std::string b;
  put_be(b, 1, 1);   // version
  put_be(b, 90, 1);  // confidence %
  put_be(b, static_cast<std::uint64_t>(id), 2);
  for (double v : {x, y, w, h}) put_be(b, static_cast<std::uint64_t>(v * 65535), 2);
  put_be(b, 40, 2);  // smile % and blink %: one byte each
  return b;
}

// The TYPE and SCAL items before FACE items of face_box faces.
inline std::string face_stream_head() {
  std::string scale;
  for (int v : {1, 1, 1, 65535, 65535, 65535, 65535, 1, 1}) put_be(scale, static_cast<std::uint64_t>(v), 4);
  return gpmf_item("TYPE", 'c', 1, 9, "BBSSSSSBB") + gpmf_item("SCAL", 'L', 4, 9, scale);
}

// Rewrites the camera's scene classes (SCEN: one item a sample, each class
// a FourCC and its probability as a float) so that at sample `n` the camera
// is sure of `sure(n)` (0.8) and gives the other classes 0.04.
inline int rewrite_scene_samples(std::string& bytes, const std::function<std::string(int n)>& sure) {
  return rewrite_gpmf_items(bytes, "SCEN", '?', [&](std::string& d, size_t at, int sample, int repeat, int n) {
    const std::string k = sure(n);
    for (int i = 0; i < repeat; ++i) {
      const bool it = d.compare(at + static_cast<size_t>(i * sample), 4, k) == 0;
      overwrite_be(d, at + static_cast<size_t>(i * sample) + 4, std::bit_cast<std::uint32_t>(it ? 0.8f : 0.04f), 4);
    }
  });
}

// A nested item (DEVC, STRM) around already padded items.
inline std::string gpmf_nest(const std::string& key, const std::string& items) {
  return gpmf_item(key, '\0', 1, static_cast<int>(items.size()), items);
}

}  // namespace zelko::testing
