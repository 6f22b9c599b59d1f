#include "secret_store.hpp"

#include <libsecret/secret.h>

namespace zelko::shell {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"app.zelko.Zelko.AiKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

}  // namespace

std::optional<std::string> load_ai_key() {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", "gemini", nullptr);
  if (error != nullptr) g_error_free(error);
  if (value == nullptr) return std::nullopt;
  std::string key(value);
  secret_password_free(value);
  return key;
}

bool store_ai_key(const std::string& key) {
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Zelko AI key", key.c_str(),
                                                 nullptr, &error, "service", "gemini", nullptr);
  if (error != nullptr) g_error_free(error);
  return ok != FALSE;
}

void clear_ai_key() {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", "gemini", nullptr);
  if (error != nullptr) g_error_free(error);
}

}  // namespace zelko::shell

namespace zelko::shell {
namespace {

const SecretSchema* item_schema() {
  static const SecretSchema s = {"app.zelko.Zelko.SignIn",
                                 SECRET_SCHEMA_NONE,
                                 {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

}  // namespace

std::optional<std::string> load_secret(const std::string& name) {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(item_schema(), nullptr, &error, "name", name.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  if (value == nullptr) return std::nullopt;
  std::string out(value);
  secret_password_free(value);
  return out;
}

bool store_secret(const std::string& name, const std::string& value) {
  GError* error = nullptr;
  const std::string label = "Zelko sign-in (" + name + ")";
  const gboolean ok = secret_password_store_sync(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "name", name.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  return ok != FALSE;
}

void clear_secret(const std::string& name) {
  GError* error = nullptr;
  secret_password_clear_sync(item_schema(), nullptr, &error, "name", name.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
}

}  // namespace zelko::shell
