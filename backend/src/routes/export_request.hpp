// What an export body asks for, planned: the routes that export (the MP4,
// its dry run, the editor timelines) read the same fields the same way.
#pragma once

#include <optional>
#include <vector>

#include "core/json.hpp"
#include "http/model.hpp"
#include "plan/export_plan.hpp"
#include "routes/context.hpp"

namespace zelko {

// The fields that say what is exported: "session_id", and either
// "story": true, "moment_ids": [...] (with "transitions" and "overlays"),
// or plain "moments".
std::vector<http::Field> export_choice_fields();

struct PlannedExport {
  std::optional<Json> session;  // the stored session named, if any
  ExportPlan plan;
};

// The plan of a body with those fields. HttpError 404 for a session that
// is not stored, 422 for a choice that cannot be read.
PlannedExport plan_export_request(ServiceContext& ctx, const Json& body);

}  // namespace zelko
