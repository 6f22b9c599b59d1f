/*
 * Reads, writes and deletes secrets through libsecret's blocking calls. The public functions pick
 * a kind of item and an identifier, and three shared helpers do the work, so both kinds behave
 * alike. No error leaves here as an exception: a failed read looks like an absent item, a failed
 * write gives false, and a failed removal is silent.
 */
#include "secret_store.hpp"

#include <libsecret/secret.h>

namespace zelko::shell {
namespace {

// One kind of item, told apart by one text attribute.
struct Kind {
  SecretSchema schema;
  // Must equal the attribute name declared in the schema, since the helpers pass it with the
  // identifier to select an item.
  const char* attribute;
};

const Kind& ai_key_kind() {
  // The null name ends the attribute list.
  static const Kind k = {{"app.zelko.Zelko.AiKey",
                          SECRET_SCHEMA_NONE,
                          {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                          0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
                         "service"};
  return k;
}

const Kind& sign_in_kind() {
  static const Kind k = {{"app.zelko.Zelko.SignIn",
                          SECRET_SCHEMA_NONE,
                          {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                          0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
                         "name"};
  return k;
}

// The value is copied so that libsecret's own buffer can be released at once with its matching
// free function.
std::optional<std::string> lookup(const Kind& kind, const std::string& id) {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(&kind.schema, nullptr, &error, kind.attribute, id.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  if (value == nullptr) return std::nullopt;
  std::string out(value);
  secret_password_free(value);
  return out;
}

bool keep(const Kind& kind, const std::string& id, const std::string& label, const std::string& value) {
  GError* error = nullptr;
  // Storing under the same schema and identifier replaces the earlier item.
  const gboolean ok = secret_password_store_sync(&kind.schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, kind.attribute, id.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  return ok != FALSE;
}

void forget(const Kind& kind, const std::string& id) {
  GError* error = nullptr;
  secret_password_clear_sync(&kind.schema, nullptr, &error, kind.attribute, id.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
}

}  // namespace

// Loading, storing and clearing must share this identifier, or they would address different items.
std::optional<std::string> load_ai_key() { return lookup(ai_key_kind(), "gemini"); }

bool store_ai_key(const std::string& key) { return keep(ai_key_kind(), "gemini", "Zelko AI key", key); }

void clear_ai_key() { forget(ai_key_kind(), "gemini"); }

std::optional<std::string> load_secret(const std::string& name) { return lookup(sign_in_kind(), name); }

bool store_secret(const std::string& name, const std::string& value) {
  // The label is for display; lookups go by name.
  return keep(sign_in_kind(), name, "Zelko sign-in (" + name + ")", value);
}

void clear_secret(const std::string& name) { forget(sign_in_kind(), name); }

}  // namespace zelko::shell
