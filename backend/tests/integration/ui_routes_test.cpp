// The built interface served by the backend: files with their types, the
// page for client-side routes, and nothing outside the interface's folder.
#include <gtest/gtest.h>

#include <fstream>

#include "support/backend_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

// An output stream does not create missing folders, so the parents are made first. The temporary
// stream closes at the end of its statement, so the text is written out before the backend starts.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(UiRoutes, ServesTheBuiltInterfaceAndNothingOutsideIt) {
  testing::TempDir root;
  const auto ui = root / "dist";
  write(ui / "index.html", "<!doctype html><title>page</title>");
  write(ui / "assets" / "index-abc123.js", "console.log('app')");
  write(ui / "assets" / "style.css", "body{}");
  write(ui / "fonts" / "dm-sans.woff2", "woff2");
  write(root / "secret.txt", "not for the page");
  // The link's own path lies inside the served folder and only its target lies outside, so a check
  // on the path's text alone would let it through.
  std::filesystem::create_symlink(root / "secret.txt", ui / "link.txt");

  testing::BackendProcess::Options options;
  options.env = {{"ZELKO_UI_DIR", ui.string()}};
  testing::BackendProcess backend(options);

  struct Case {
    const char* target;
    int status;
    const char* content_type;  // start of it; empty: not checked
    const char* body;          // part of it
  };
  // /sessions names no file and still gets the page with 200, while a missing file under /assets
  // and an unknown /api route get a JSON 404. The paths leading out are tried plain and
  // percent-encoded; from /assets it takes two steps up to reach secret.txt.
  const Case cases[] = {
      {"/", 200, "text/html", "<title>page</title>"},
      {"/index.html", 200, "text/html", "<title>page</title>"},
      {"/sessions", 200, "text/html", "<title>page</title>"},
      {"/results/moments?x=1", 200, "text/html", "<title>page</title>"},
      {"/assets/index-abc123.js", 200, "text/javascript", "console.log"},
      {"/assets/style.css", 200, "text/css", "body{}"},
      {"/fonts/dm-sans.woff2", 200, "font/woff2", "woff2"},
      {"/assets/missing.js", 404, "application/json", "Not Found"},
      {"/../secret.txt", 404, "", ""},
      {"/%2e%2e/secret.txt", 404, "", ""},
      {"/assets/..%2f..%2fsecret.txt", 404, "", ""},
      {"/link.txt", 404, "", ""},
      {"/api/no-such-route", 404, "application/json", "Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto r = testing::read_event_stream(backend.port(), c.target);
    EXPECT_EQ(r.status, c.status) << r.head;
    std::string head = r.head;
    // Header names are case-insensitive, so a lowered copy is searched and the failure message
    // keeps the original. tolower is undefined for negative values, hence the cast to unsigned
    // char.
    for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (*c.content_type) {
      EXPECT_NE(head.find(std::string("content-type: ") + c.content_type), std::string::npos) << r.head;
    }
    // An empty expected body is found at position 0, so such rows rest on the status and on the
    // check below.
    EXPECT_NE(r.body.find(c.body), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("not for the page"), std::string::npos);
  }
  const auto hashed = testing::read_event_stream(backend.port(), "/assets/index-abc123.js");
  // A file whose name changes with its content can be cached for good. The page that names such
  // files must be revalidated, or a browser would go on asking for old names.
  EXPECT_NE(hashed.head.find("immutable"), std::string::npos) << hashed.head;
  const auto page = testing::read_event_stream(backend.port(), "/");
  EXPECT_NE(page.head.find("no-cache"), std::string::npos) << page.head;
}

TEST(UiRoutes, WithoutABuiltInterfaceTheAnswerSaysSo) {
  testing::TempDir empty;
  testing::BackendProcess::Options options;
  // The folder exists but holds no index.html; the API has to work all the same.
  options.env = {{"ZELKO_UI_DIR", empty.path().string()}};
  testing::BackendProcess backend(options);
  const auto r = testing::read_event_stream(backend.port(), "/");
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.body.find("The interface is not built"), std::string::npos) << r.body;
  EXPECT_EQ(testing::read_event_stream(backend.port(), "/api/health").status, 200);
}

}  // namespace
}  // namespace zelko
