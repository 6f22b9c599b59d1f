// The built interface (ui/dist) for a plain browser: every GET outside "/api"
// that no route takes is answered from that folder. A path naming no file
// and no file type (a client-side route such as "/sessions") gets
// index.html; nothing outside the folder is ever served.
#include <filesystem>

#include "core/static_files.hpp"
#include "core/folders.hpp"
#include "routes/route_table.hpp"

namespace zelko {
namespace {

bool is_ui_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  return !dir.empty() && std::filesystem::is_regular_file(dir / "index.html", ec);
}

}  // namespace

std::filesystem::path ui_dir() { return interface_folder(executable_dir(), ZELKO_SOURCE_UI_DIR); }

void register_ui_routes(http::Router& router, ServiceContext&) {
  router.set_fallback({"GET", "", http::RunsOn::kWorker, std::nullopt, {}, [](http::Request& req) {
                         const auto root = ui_dir();
                         std::error_code ec;
                         const auto real_root = std::filesystem::canonical(root, ec);
                         if (ec || !is_ui_folder(real_root)) {
                           throw http::HttpError(404, "The interface is not built (scripts/build.sh builds it)");
                         }
                         const std::string rel = req.params["path"];
                         const auto found = static_file_for(real_root, rel);
                         if (!found) throw http::HttpError(404, "Not Found");
                         const std::filesystem::path file = *found;
                         http::Response res = http::Response::send_file(file, static_content_type(file));
                         // Built files carry their content's hash in the name; the page does not.
                         const bool hashed = rel.rfind("assets/", 0) == 0 && file.filename() != "index.html";
                         res.set_header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
                         return res;
                       }});
}

}  // namespace zelko
