// Updates: the feed asked for an offer for this version, the offered
// package downloaded, its signature checked and the package handed to the
// system's installer. The network is used on the shell's background
// threads, never on the window's loop; a shut-down cuts a download short.
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/folders.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "core/version.hpp"  // kVersion: the project's one version
#include "shell.hpp"

namespace zelko::shell {
namespace {

// The offer for this version, or none (no feed, or nothing newer). Runs on
// a background thread.
std::optional<UpdateOffer> ask_feed(const std::string& feed, const std::string& token) {
  if (feed.empty()) return std::nullopt;  // this build has no update feed
  HttpClientRequest req;
  req.url = feed + "?current=" + kVersion + "&target=linux";
  req.timeout = std::chrono::seconds(20);
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  const auto res = http_send(req);
  if (res.status == 204) return std::nullopt;
  if (res.status != 200) throw std::runtime_error("the update feed answered HTTP " + std::to_string(res.status));
  return read_update_feed(res.body, kVersion);
}

void update_event(const char* name, Json data) {
  emit_to_page("update-progress", Json{{"event", name}, {"data", std::move(data)}});
}

// The package at `offer.url` into `file`, its signature checked. Runs on a
// background thread; the page hears "Started" here and "Progress" from the
// file's growth.
void download_package(const UpdateOffer& offer, const std::string& pubkey, const std::filesystem::path& file) {
  std::filesystem::remove(file);
  HttpClientRequest head;
  head.method = "HEAD";
  head.url = offer.url;
  head.timeout = std::chrono::seconds(20);
  long long length = 0;
  try {
    const auto res = http_send(head);
    if (res.status == 200) length = parse_integer(res.header("content-length")).value_or(0);
  } catch (const std::exception&) {
    length = 0;  // the size is only for the progress bar
  }
  on_main([length] { update_event("Started", Json{{"contentLength", length}}); });
  HttpClientRequest req;
  req.url = offer.url;
  req.timeout = std::chrono::minutes(10);
  req.response_file = file;
  const auto res = http_send(req);
  if (res.status != 200) throw std::runtime_error("the download answered HTTP " + std::to_string(res.status));
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    verify_minisign(package, offer.signature, pubkey);
  } catch (const UpdateRefused& e) {
    std::filesystem::remove(file);
    throw std::runtime_error(std::string("The update was not installed: ") + e.what() + ".");
  }
}

// Packages of earlier updates, handed to the installer long ago.
void remove_earlier_packages(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->path().extension() == ".deb" && it->symlink_status(e2).type() == std::filesystem::file_type::regular) {
      std::filesystem::remove(it->path(), e2);
    }
  }
}

}  // namespace

void check_update(const std::string& token, Reply reply) {
  Shell& s = shell();
  s.offer.reset();
  s.background->spawn("update check", [feed = s.settings.update_feed, token, reply = std::move(reply)](std::stop_token) {
    std::optional<UpdateOffer> offer;
    std::string failure;
    try {
      offer = ask_feed(feed, token);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    on_main([offer, failure, reply] {
      shell().offer = offer;
      if (!offer) {
        reply(nullptr, failure);
        return;
      }
      reply(Json{{"available", true},
                 {"version", offer->version},
                 {"body", offer->notes},
                 {"date", offer->date.empty() ? Json(nullptr) : Json(offer->date)}},
            "");
    });
  });
}

void install_update(Reply reply) {
  Shell& s = shell();
  if (!s.offer) {
    reply(nullptr, "No update has been offered");
    return;
  }
  const UpdateOffer offer = *s.offer;
  // A folder only this user can enter: no other account can put a package
  // of its own in place between the signature check and the installer.
  std::filesystem::path file;
  try {
    const auto dir = private_folder(Folders::from_environment().updates_dir);
    remove_earlier_packages(dir);
    const std::string name = "zelko-update-" + offer.version + ".deb";
    if (!is_plain_file_name(name)) throw std::runtime_error("the offered version is not a version");
    file = dir / name;
  } catch (const std::exception& e) {
    reply(nullptr, std::string("The update could not be downloaded: ") + e.what());
    return;
  }
  // The page hears the download grow, from the main loop.
  struct Watch {
    std::filesystem::path file;
    std::uintmax_t reported = 0;
    bool finished = false;
  };
  auto watch = std::make_shared<Watch>(Watch{file, 0, false});
  g_timeout_add(200, [](gpointer data) -> gboolean {
    auto* w = static_cast<std::shared_ptr<Watch>*>(data);
    if ((*w)->finished) {
      delete w;
      return G_SOURCE_REMOVE;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size((*w)->file, ec);
    if (!ec && size > (*w)->reported) {
      update_event("Progress", Json{{"chunkLength", size - (*w)->reported}});
      (*w)->reported = size;
    }
    return G_SOURCE_CONTINUE;
  }, new std::shared_ptr<Watch>(watch));
  s.background->spawn("update download", [offer, pubkey = s.settings.update_pubkey, file, watch,
                                          reply = std::move(reply)](std::stop_token) {
    std::string failure;
    try {
      download_package(offer, pubkey, file);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    on_main([failure, file, watch, reply] {
      watch->finished = true;
      if (failure.empty()) {
        update_event("Finished", Json::object());
        try {
          open_with_default_app(file.string());  // the system's package installer
        } catch (const std::exception& e) {
          reply(nullptr, std::string("The installer could not be opened: ") + e.what());
          return;
        }
      }
      reply(nullptr, failure);
    });
  });
}

}  // namespace zelko::shell
