/*
 * Sends requests for the AI clients, sorting transport failures into dropped connections and the
 * rest, and tidies URLs and file names.
 */
#include "ai/ai_http.hpp"

#include <fmt/format.h>

#include "ai/ai_client.hpp"

namespace zelko::ai_http {

HttpClientResponse send(const HttpClientRequest& request) {
  try {
    return http_send(request);
  } catch (const HttpTransportError& e) {
    if (e.kind() == HttpTransportError::Kind::kDropped) {
      throw AiConnectionError(std::string("Connection aborted: ") + e.what());
    }
    throw std::runtime_error(e.what());
  }
}

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string header_safe_filename(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Encoding "%" as well keeps the result reversible: "50%.mp4" becomes "50%25.mp4".
    if (c < 0x20 || c >= 0x7f || c == '%') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zelko::ai_http
