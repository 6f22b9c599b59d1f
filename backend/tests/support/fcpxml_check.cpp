/*
 * Checks a document by writing it to disk beside a DTD for its declared version and running
 * xmllint, and picks out attribute values by regular expression, without an XML parser.
 */
#include "support/fcpxml_check.hpp"

#include <filesystem>
#include <regex>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace zelko::testing {

std::string fcpxml_dtd_problems(const std::string& doc) {
  // Kept for the whole run, so each version's DTD is made once; doc.fcpxml is overwritten by every
  // call.
  static TempDir dir;
  const std::regex version_re("fcpxml version=\"([0-9.]+)\"");
  std::smatch m;
  if (!std::regex_search(doc, m, version_re)) return "no version";
  const auto dtd = dir / ("fcpxml-" + m[1].str() + ".dtd");
  if (!std::filesystem::exists(dtd)) {
    std::string text = read_file(std::filesystem::path(ZELKO_SHARED_FIXTURES) / "fcpxml" / "FCPXMLv1_11.dtd");
    text = std::regex_replace(text, std::regex("#FIXED \"1\\.11\""), "#FIXED \"" + m[1].str() + "\"");
    write_file_atomically(dtd, text);
  }
  const auto file = dir / "doc.fcpxml";
  write_file_atomically(file, doc);
  const RunResult r = run_process({"xmllint", "--noout", "--dtdvalid", dtd.string(), file.string()});
  return r.ok() ? "" : r.err;
}

std::vector<std::string> fcpxml_attributes(const std::string& doc, const std::string& element, const std::string& attribute) {
  std::vector<std::string> out;
  // The blank after the name keeps "asset" from matching "<asset-clip", and [^\n] holds the match
  // to one line.
  const std::regex re("<" + element + " [^\n]*?\\b" + attribute + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), re); it != std::sregex_iterator(); ++it) out.push_back((*it)[1]);
  return out;
}

}  // namespace zelko::testing
