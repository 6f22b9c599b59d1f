/*
 * Builds the usual kinds of response and the wire form of one stream event. JSON answers and
 * events share the compact ASCII style, and a refusal is a JSON answer whose body carries a
 * message and a failure code.
 */
#include "http/message.hpp"

#include "http/event_stream.hpp"

namespace zelko::http {

std::optional<std::string> Request::header(std::string_view lower_name) const {
  // Names are compared exactly, so a `lower_name` with a capital finds nothing.
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

Response Response::json(const Json& doc, int status) {
  Response r;
  r.status = status;
  r.body = write_json(doc, JsonStyle::kCompactAscii);
  return r;
}

Response Response::detail(int status, const std::string& message, std::optional<FailureCode> code) {
  Json doc = Json::object();
  doc["detail"] = message;
  doc["code"] = failure_code_name(code.value_or(failure_code_for_status(status)));
  return json(doc, status);
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Response Response::send_file(std::filesystem::path path, std::string content_type, std::filesystem::path inside) {
  Response r;
  r.file = FileResponse{std::move(path), std::move(content_type), std::move(inside)};
  // Copied from the record, because the parameter has already been moved from.
  r.content_type = r.file->content_type;
  return r;
}

void Response::set_header(std::string name, std::string value) {
  // Appends without replacing: setting a name twice sends it twice.
  headers.emplace_back(std::move(name), std::move(value));
}

std::string format_sse_event(const std::string& name, const Json& payload) {
  std::string out = "event: " + name + "\r\ndata: ";
  // JSON escapes line breaks inside strings, so the payload stays on its one data line; the blank
  // line after it ends the event.
  write_json(payload, JsonStyle::kCompactAscii, out);
  out += "\r\n\r\n";
  return out;
}

}  // namespace zelko::http
