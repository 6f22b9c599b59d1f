// Request models: the expected shape of a JSON body or of a query, checked
// before a route runs. A failed check names every problem at once
// (ValidationError, answered 422): {"type", "loc", "msg"}, the message a
// sentence naming the field (and the element of a list that is wrong). Fields absent from the input take their
// default; unknown fields are kept as sent.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko::http {

// kStringList and kObjectList check every element; kList takes any.
enum class FieldType { kString, kInteger, kNumber, kBoolean, kStringList, kObjectList, kObject, kList, kAny };

struct Field {
  std::string name;
  FieldType type = FieldType::kAny;
  bool required = false;
  Json default_value = nullptr;  // used when not required and absent
  bool nullable = false;         // null is accepted as a value
};

struct Model {
  std::string name;
  std::vector<Field> fields;
};

// Checks a request body against `model` and returns it with defaults filled
// in and values coerced to their field type. Throws ValidationError, or
// HttpError 413 with a sentence for a body beyond kRequestJsonLimits (the
// reader stops there, before the rest is built).
Json validate_body(const Model& model, const std::string& body);

// A request body's JSON read within kRequestJsonLimits: HttpError 413 with a
// sentence past a count, JsonLimitError past the depth, nlohmann's
// parse_error when it is not JSON.
Json parse_request_json(const std::string& body);

// Checks raw query values (first occurrence of each name) against `fields`
// and returns them typed; other parameters are kept as text. Booleans accept true/1/yes/on and false/0/no/off.
// Throws ValidationError.
Json validate_query(const std::vector<Field>& fields, const Json& raw);

}  // namespace zelko::http
