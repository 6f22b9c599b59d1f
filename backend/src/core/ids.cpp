/*
 * Turns bytes into lower-case hex text. Digests pass OpenSSL's MD5 output to the hex helper, while
 * identifiers draw 16 random bytes, stamp the UUID bits into them and group the hex with hyphens.
 * A failure reported by OpenSSL is thrown.
 */
#include "core/ids.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include <fmt/format.h>

namespace zelko {
namespace {

std::string hex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

std::array<unsigned char, 16> uuid4_bytes() {
  std::array<unsigned char, 16> b{};
  // Only 1 means success; going on without it could hand out the array's initial zeros as an
  // identifier.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw std::runtime_error("random number generator failed");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return b;
}

}  // namespace

std::string md5_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  return hex(digest.data(), len);
}

std::string new_uuid4() {
  const auto b = uuid4_bytes();
  const std::string h = hex(b.data(), b.size());
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                     h.substr(16, 4), h.substr(20));
}

// The first group covers four bytes, 32 random bits, and ends before the first hyphen and the
// version digit.
std::string new_short_id() { return new_uuid4().substr(0, 8); }

}  // namespace zelko
