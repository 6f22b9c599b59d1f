// Reading FCPXML documents back in tests: Apple's DTD by xmllint, and the
// values of one attribute of one element, in document order.
#pragma once

#include <string>
#include <vector>

namespace zelko::testing {

// What xmllint says is wrong with `doc` against the shared DTD, made for the
// version the document declares; "" when it is valid.
std::string fcpxml_dtd_problems(const std::string& doc);

// The values of `attribute` on every `element` of `doc` (one element a line,
// as the writer puts them), in order.
std::vector<std::string> fcpxml_attributes(const std::string& doc, const std::string& element, const std::string& attribute);

}  // namespace zelko::testing
