/*
 * Runs a render as a registered job: the closure given to the registry owns the request, the
 * target and its own copy of the services, and ties the pipeline's events and cancel check to that
 * job's id.
 */
#include "jobs/render_job.hpp"

namespace zelko {

std::string start_render(JobRegistries& jobs, const RenderServices& given, RenderRequest request,
                         RenderTarget target, JobKind kind, JobSubject subject) {
  RenderServices services = given;
  if (subject.session_id.empty() && request.session_id) subject.session_id = *request.session_id;
  auto [id, sender] = jobs.register_job(kind, std::move(subject));
  // The registry is captured by reference, so it must outlive the job.
  jobs.start(id, [&jobs, id = id, sender = sender, services, request = std::move(request),
                  target = std::move(target)](std::stop_token stop) mutable {
    RenderIo io;
    // The output path is stored before "done" is sent on, so a listener reacting to "done" can
    // already find it.
    io.send = [&sender, &jobs, &id](const std::string& name, const Json& payload) {
      if (name == "done" && payload.contains("output_path") && payload["output_path"].is_string()) {
        jobs.set_output(id, payload["output_path"].get<std::string>());
      }
      sender.send(name, payload);
    };
    io.cancelled = [&jobs, &id, &stop] { return stop.stop_requested() || jobs.cancel_requested(id); };
    run_render(id, std::move(request), services, target, io);
  });
  return id;
}

}  // namespace zelko
