/*
 * Checks JSON bodies and query values against declared fields and returns them with defaults and
 * converted types. Both entry points end in check_fields, which works on its own copy, gathers the
 * problems of all fields and throws them together. A body must first be parsed and be an object,
 * while a query is narrowed to its declared names and merged back afterwards. A route therefore
 * sees either a complete, typed document or nothing.
 */
#include "http/model.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/text.hpp"
#include "http/message.hpp"

namespace zelko::http {
namespace {

// `where` is "body" or "query", so a problem's `loc` reads like ["body", "name"]; check_elements
// appends an index to it.
Json problem(const char* type, const std::string& where, const std::string& name,
             const std::string& msg) {
  Json p = Json::object();
  p["type"] = type;
  p["loc"] = Json::array({where, name});
  p["msg"] = msg;
  return p;
}

const char* type_label(FieldType t) {
  switch (t) {
    case FieldType::kString:
      return "a string";
    case FieldType::kInteger:
      return "an integer";
    case FieldType::kNumber:
      return "a number";
    case FieldType::kBoolean:
      return "true or false";
    case FieldType::kStringList:
      return "a list of strings";
    case FieldType::kObjectList:
      return "a list of objects";
    case FieldType::kObject:
      return "an object";
    case FieldType::kList:
      return "a list";
    case FieldType::kAny:
      return "any value";
  }
  return "a valid value";
}

// The three list types share one code; only the message from type_label tells them apart.
const char* type_code(FieldType t) {
  switch (t) {
    case FieldType::kString:
      return "string_type";
    case FieldType::kInteger:
      return "int_type";
    case FieldType::kNumber:
      return "float_type";
    case FieldType::kBoolean:
      return "bool_type";
    case FieldType::kStringList:
    case FieldType::kObjectList:
    case FieldType::kList:
      return "list_type";
    case FieldType::kObject:
      return "dict_type";
    case FieldType::kAny:
      return "any";
  }
  return "value_error";
}

// What a JSON value is, in the words of a message ("a number").
const char* value_kind(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "true or false";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a list";
  // The kinds tested above leave only objects among the values a parser yields.
  return "an object";
}

// The type every element of a list field must have, for the lists that check them.
std::optional<FieldType> element_type(FieldType t) {
  if (t == FieldType::kStringList) return FieldType::kString;
  if (t == FieldType::kObjectList) return FieldType::kObject;
  return std::nullopt;
}

// An empty optional means the text is no boolean spelling, which differs from a parsed false. Case
// does not matter: "YES" is true.
std::optional<bool> parse_bool_text(const std::string& text) {
  const std::string s = to_lower_ascii(text);
  if (s == "true" || s == "1" || s == "yes" || s == "on") return true;
  if (s == "false" || s == "0" || s == "no" || s == "off") return false;
  return std::nullopt;
}

// Coerces one JSON value to a field's type in place, the way a lenient
// model does: integral floats are integers, integers are numbers, numeric
// strings are numbers and boolean spellings are booleans. Nothing else is
// converted; false when the value does not fit (it is left as it was).
bool coerce(Json& v, FieldType type) {
  switch (type) {
    case FieldType::kAny:
      return true;
    case FieldType::kString:
      return v.is_string();
    case FieldType::kInteger:
      if (v.is_number_integer()) return true;
      if (v.is_number_float()) {
        const double d = v.get<double>();
        // Below 9e15 a double still holds every whole number exactly, and the cast cannot
        // overflow. So 3.0 becomes 3, while 3.5 and 1e16 are refused. The finite test comes first
        // to keep out infinities.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15) {
          v = Json(static_cast<long long>(d));
          return true;
        }
      }
      // Query values arrive as text, so this is how "5" becomes 5; a body may use the same
      // spelling.
      if (v.is_string()) {
        if (auto i = parse_integer(v.get<std::string>())) {
          v = Json(*i);
          return true;
        }
      }
      return false;
    case FieldType::kNumber:
      if (v.is_number()) return true;
      if (v.is_string()) {
        if (auto d = parse_number(v.get<std::string>())) {
          v = Json(*d);
          return true;
        }
      }
      return false;
    case FieldType::kBoolean:
      if (v.is_boolean()) return true;
      // Only the integers 0 and 1 count: 2 and the float 1.0 are refused.
      if (v.is_number_integer() && (v.get<long long>() == 0 || v.get<long long>() == 1)) {
        v = Json(v.get<long long>() == 1);
        return true;
      }
      if (v.is_string()) {
        if (auto b = parse_bool_text(v.get<std::string>())) {
          v = Json(*b);
          return true;
        }
      }
      return false;
    case FieldType::kStringList:
    case FieldType::kObjectList:
    case FieldType::kList:
      return v.is_array();  // the elements are checked on their own
    case FieldType::kObject:
      return v.is_object();
  }
  return false;
}

// The problem of each element of list `v` that is not of `type`, the first
// 20 of them (each names the list's length).
void check_elements(const Json& v, FieldType list, FieldType type, const std::string& where, const std::string& name,
                    Json& problems) {
  // The cap keeps a long list of wrong items from producing an answer as long as itself.
  constexpr size_t kMaxProblems = 20;
  size_t found = 0;
  for (size_t i = 0; i < v.size() && found < kMaxProblems; ++i) {
    // `type` is a string or an object here, the two that element_type yields. Elements are not
    // converted: the number 5 in a list of strings is a problem, although text is converted for a
    // numeric field.
    const bool fits = type == FieldType::kString ? v[i].is_string() : v[i].is_object();
    if (fits) continue;
    ++found;
    Json p = problem(type_code(type), where, name,
                     fmt::format("{} must be {}: item {} of {} is {}", name, type_label(list), i + 1, v.size(), value_kind(v[i])));
    // The index counts from 0 and the message from 1: a wrong third item of five has 2 at the end
    // of `loc` and reads "item 3 of 5".
    p["loc"].push_back(i);
    problems.push_back(std::move(p));
  }
}

// `out` with defaults filled in and values coerced, in place.
Json check_fields(const std::vector<Field>& fields, Json out, const std::string& where) {
  Json problems = Json::array();
  for (const auto& f : fields) {
    auto it = out.find(f.name);
    if (it == out.end()) {
      if (f.required) {
        problems.push_back(problem("missing", where, f.name, f.name + " is required"));
      } else {
        // The default goes in as declared, without a type check. Inserting it may invalidate `it`,
        // which is not used again for this field.
        out[f.name] = f.default_value;
      }
      continue;
    }
    // A null that is allowed must skip coerce, which would refuse it for a typed field. Being
    // required does not forbid null; `nullable` decides that.
    if (it->is_null() && (f.nullable || f.type == FieldType::kAny)) continue;
    if (!coerce(*it, f.type)) {  // left as it was
      problems.push_back(problem(type_code(f.type), where, f.name,
                                 fmt::format("{} must be {}, not {}", f.name, type_label(f.type), value_kind(*it))));
    } else if (const auto element = element_type(f.type)) {
      check_elements(*it, f.type, *element, where, f.name, problems);
    }
  }
  // Thrown only after the loop, so the caller learns of every wrong field in one answer.
  if (!problems.empty()) throw ValidationError(std::move(problems));
  return out;
}

}  // namespace

Json parse_request_json(const std::string& body) {
  try {
    return parse_json(body, kRequestJsonLimits);
  } catch (const JsonLimitError& e) {
    if (e.too_large()) throw HttpError(413, "The request is too large to read: it holds " + e.what_is_held() + ".");
    // Keeps the exception's own type, so that validate_body can report the limit's message with a
    // 422.
    throw;
  }
}

Json validate_body(const Model& model, const std::string& body) {
  // For faults of the body as a whole: `loc` is just ["body"], with no field name.
  const auto refuse = [](const char* type, const std::string& msg) {
    Json p = Json::object();
    p["type"] = type;
    p["loc"] = Json::array({"body"});
    p["msg"] = msg;
    return ValidationError(Json::array({p}));
  };
  Json doc;
  try {
    doc = parse_request_json(body);
  } catch (const HttpError&) {
    // Caught ahead of the general handler below, which would turn this 413 into a 422 about
    // invalid JSON.
    throw;
  } catch (const JsonLimitError& e) {
    throw refuse("json_invalid", e.what());
  } catch (const std::exception&) {
    // Only a body of zero bytes counts as missing; one of blanks alone is invalid JSON.
    throw body.empty() ? refuse("missing", "A JSON body is required")
                       : refuse("json_invalid", "The body is not valid JSON");
  }
  // check_fields looks up and inserts by name, which a list or a bare number cannot take.
  if (!doc.is_object()) {
    throw refuse("model_attributes_type", "The body must be a JSON object");
  }
  return check_fields(model.fields, std::move(doc), "body");
}

Json validate_query(const std::vector<Field>& fields, const Json& raw) {
  Json relevant = Json::object();
  for (const auto& f : fields) {
    // The test comes first because reading an absent key of a const object is undefined in
    // nlohmann's library.
    if (raw.contains(f.name)) relevant[f.name] = raw[f.name];
  }
  // Undeclared parameters stay as they came (text).
  Json out = raw;
  const Json checked = check_fields(fields, relevant, "query");
  // Writes back typed values and also the defaults of absent parameters: with `limit` declared as
  // an integer, raw {"limit": "5", "x": "1"} becomes {"limit": 5, "x": "1"}.
  for (auto it = checked.begin(); it != checked.end(); ++it) out[it.key()] = *it;
  return out;
}

}  // namespace zelko::http
