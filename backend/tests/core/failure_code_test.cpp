// The failure codes: one list with the interface's, by the shared table,
// and the code a refusal gets from its status when its thrower names none.
#include "core/failure_code.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/status_error.hpp"

namespace zelko {
namespace {

Json failure_table() { return parse_json(read_file(ZELKO_TESTCASES_DIR "/failure_codes.json"))["codes"]; }

TEST(FailureCodes, TheListIsTheSharedTableInItsOrder) {
  std::vector<std::string> listed;
  for (const FailureCode code : kFailureCodes) listed.emplace_back(failure_code_name(code));
  std::vector<std::string> table;
  for (const auto& c : failure_table()) table.push_back(c["code"].get<std::string>());
  EXPECT_EQ(listed, table);
  for (const FailureCode code : kFailureCodes) {
    const std::string name = failure_code_name(code);
    EXPECT_EQ(failure_code_named(name), code) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << name;
  }
  EXPECT_EQ(failure_code_named("Cancelled"), std::nullopt);
  EXPECT_EQ(failure_code_named(""), std::nullopt);
}

TEST(FailureCodes, ARefusalWithoutACodeTakesTheOneOfItsStatus) {
  for (const auto& c : failure_table()) {
    const std::string code = c["code"].get<std::string>();
    for (const auto& status : c["statuses"]) {
      EXPECT_EQ(failure_code_name(failure_code_for_status(status.get<int>())), code) << status;
      EXPECT_EQ(failure_code_name(StatusError(status.get<int>(), "refused").code()), code) << status;
    }
  }
  // A code the thrower names wins over its status.
  EXPECT_EQ(StatusError(400, "File not found: /x.mp4", FailureCode::kClipMissing).code(), FailureCode::kClipMissing);
  EXPECT_EQ(failure_code_of(StatusError(500, "no key", FailureCode::kNoAiKey)), FailureCode::kNoAiKey);
  EXPECT_EQ(failure_code_of(StatusError(507, "No space left on device")), FailureCode::kDiskFull);
  EXPECT_EQ(failure_code_of(std::runtime_error("kaboom")), FailureCode::kInternal);
}

}  // namespace
}  // namespace zelko
