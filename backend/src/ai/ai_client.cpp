#include "ai/ai_client.hpp"

namespace zelko {

std::string AiResponse::finish_reason() const {
  if (!candidates.is_array() || candidates.empty() || !candidates[0].is_object()) return "";
  const auto it = candidates[0].find("finishReason");
  if (it != candidates[0].end() && it->is_string()) return it->get<std::string>();
  const auto snake = candidates[0].find("finish_reason");
  if (snake != candidates[0].end() && snake->is_string()) return snake->get<std::string>();
  return "";
}

std::string ai_error_type_name(const std::exception& e) {
  if (const auto* s = dynamic_cast<const AiServiceError*>(&e)) return s->type_name();
  if (dynamic_cast<const AiConnectionError*>(&e) != nullptr) return "ConnectionResetError";
  return "RuntimeError";
}

}  // namespace zelko
