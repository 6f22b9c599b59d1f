// Render jobs in the job registry: the render pipeline on a job thread,
// reporting through the job's event queue and stopped by its cancel flag
// or the service's shut-down.
#pragma once

#include <string>

#include "jobs/job_registry.hpp"
#include "render/render_pipeline.hpp"

namespace zelko {

// Registers a render job ("render_<8 hex>") and starts it; returns its id.
// The job is listed for the request's session unless `subject` names one.
std::string start_render(JobRegistries& jobs, const RenderServices& services, RenderRequest request,
                         RenderTarget target, JobKind kind = JobKind::kRender, JobSubject subject = {});

}  // namespace zelko
