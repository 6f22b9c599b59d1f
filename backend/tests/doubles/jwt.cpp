/*
 * Builds and checks compact HS256 tokens with OpenSSL's HMAC, SHA-256 and random functions.
 * Signing encodes the header and payload, joins them with a dot and appends the encoded MAC of
 * exactly that text. Verifying recomputes the MAC over everything before the last dot and parses
 * the parts only once it matches. Base64url without padding is the shared output form for MACs,
 * random tokens and PKCE digests. The functions keep no state between calls.
 */
#include "doubles/jwt.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace zelko::doubles {
namespace {

std::string mac_of(const std::string& head, const std::string& secret) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(head.data()),
       head.size(), mac, &len);
  return base64url(mac, len);
}

}  // namespace

std::string base64url(const unsigned char* data, std::size_t size) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    // Cuts the 24 bits into four 6-bit indices, highest first: "Man" is 0x4D616E, which gives
    // "TWFu".
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  // One leftover byte gives two characters and two leftover bytes give three, with no '=' added:
  // "M" becomes "TQ". When the size is a multiple of three, neither branch runs.
  if (size - i == 1) {
    const unsigned v = data[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64url(const std::string& text) {
  return base64url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string decode_base64url(const std::string& in) {
  std::string b64 = in;
  for (char& c : b64) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (!std::isalnum(static_cast<unsigned char>(c))) throw std::runtime_error("not base64url");
  }
  // EVP_DecodeBlock wants whole groups of four and counts padding as zero bytes in its result, so
  // the added '=' are counted and cut off again. "TQ" becomes "TQ==", decodes to 3 bytes, and 3 -
  // 2 leaves "M".
  std::size_t pad = 0;
  while (b64.size() % 4 != 0) {
    b64 += '=';
    ++pad;
  }
  std::string out((b64.size() / 4) * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) throw std::runtime_error("not base64url");
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no randomness");
  return base64url(raw.data(), raw.size());
}

std::string sign_jwt(const Json& payload, const std::string& secret) {
  const std::string head = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload.dump());
  return head + "." + mac_of(head, secret);
}

std::optional<Json> verify_jwt(const std::string& token, const std::string& secret) {
  const auto first = token.find('.');
  const auto last = token.rfind('.');
  // At least two dots are needed; with a single one, first and last are the same position.
  if (first == std::string::npos || first == last) return std::nullopt;
  if (mac_of(token.substr(0, last), secret) != token.substr(last + 1)) return std::nullopt;
  try {
    const Json header = parse_json(decode_base64url(token.substr(0, first)));
    if (header.value("alg", std::string()) != "HS256") return std::nullopt;
    // With more than two dots, the extra ones land in this middle part, and decode_base64url
    // throws on them.
    Json payload = parse_json(decode_base64url(token.substr(first + 1, last - first - 1)));
    if (!payload.is_object()) return std::nullopt;
    return payload;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string pkce_s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // 32 bytes make ten full groups and two bytes over, so the challenge has 40 + 3 = 43 characters.
  return base64url(digest, sizeof digest);
}

}  // namespace zelko::doubles
