/*
 * Turns a session identifier into the session's folder under the media root. session_dir loads the
 * stored document, makes its label into a folder name and asks the index for the folder, which
 * allocates one when needed. The label is cleaned by splitting it into pieces, each marked as
 * white space or text, and joining them again. Nothing here keeps state between calls; the index
 * and the session files do.
 */
#include "store/session_paths.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/folders.hpp"
#include "core/status_error.hpp"
#include "core/log.hpp"
#include "store/session_index.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

// Decodes one UTF-8 sequence at `i`; invalid bytes come back one at a time
// as themselves (code point = byte value), so nothing is ever lost.
char32_t next_code_point(const std::string& s, size_t& i, size_t& len) {
  // Going through unsigned char keeps bytes from 0x80 up positive where char is signed, as the
  // comparison below needs.
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return b0;
  }
  // A sequence cut off by the end of the string counts as invalid. `len` is still 1, so the caller
  // steps one byte and decodes afresh from there.
  if (i + static_cast<size_t>(extra) >= s.size()) return b0;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) return b0;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  len = static_cast<size_t>(extra) + 1;
  return cp;
}

bool is_white(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'\n': case U'\v': case U'\f': case U'\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_replaced(char32_t c) {
  return c == U'/' || c == U':' || c == U'\\' || c == U'"' || c == U'<' || c == U'>' ||
         c == U'|' || (c < 0x20 && !is_white(c));
}

struct Piece {
  std::string text;
  bool white;
};

std::vector<Piece> pieces_of(const std::string& s) {
  std::vector<Piece> out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const char32_t cp = next_code_point(s, i, len);
    if (is_white(cp)) {
      out.push_back({" ", true});
    } else if (is_replaced(cp)) {
      out.push_back({"-", false});
    } else {
      // The original bytes are copied, not the code point encoded again, so a kept byte that did
      // not decode comes through unchanged.
      out.push_back({s.substr(i, len), false});
    }
    i += len;
  }
  return out;
}

// Joins the pieces with runs of white space collapsed and both ends trimmed.
std::string collapse(const std::vector<Piece>& pieces) {
  std::string out;
  bool pending_space = false;
  for (const auto& p : pieces) {
    if (p.white) {
      // A space is owed only once there is text before it, which trims the start; one still owed
      // when the pieces run out is dropped, which trims the end.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += p.text;
  }
  return out;
}

}  // namespace

std::string sanitize_label(const std::string& label) {
  std::string s = collapse(pieces_of(label));
  while (!s.empty() && s.back() == '.') s.pop_back();
  // Removing full stops can leave a space at the end: "Moab ..." becomes "Moab ", and this pass
  // makes it "Moab".
  s = collapse(pieces_of(s));
  return s.empty() ? "Untitled Session" : s;
}

std::filesystem::path next_free_folder(const std::filesystem::path& parent,
                                       const std::string& label) {
  std::error_code ec;
  auto taken = [&](const std::filesystem::path& p) {
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    // Nothing is reserved by this check, so a caller about to create the folder must keep other
    // creators out meanwhile.
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };
  std::filesystem::path candidate = parent / label;
  for (long n = 2; taken(candidate); ++n) {
    candidate = parent / fmt::format("{} ({})", label, n);
  }
  return candidate;
}

std::string quoted(const std::string& text) {
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_double = text.find('"') != std::string::npos;
  // Double quotes are used only when they save escaping: it's becomes "it's", but text holding
  // both kinds is put in single quotes with its single quotes escaped.
  const char q = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, q);
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<unsigned char>(q)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += q;
  return out;
}

std::filesystem::path session_dir(SessionIndex& index, const Folders& folders,
                                  const std::string& session_id) {
  // A folder is only ever made for a stored session.
  const auto doc = load_session_data(folders.sessions_dir, session_id);
  if (!doc) throw StatusError(404, kNoStoredSession);
  const std::string label = sanitize_label(session_label(*doc));
  // Must be read before get_or_allocate, which may replace the entry; afterwards the old name
  // could no longer be compared or logged.
  const auto previous = index.folder_for(session_id);
  const std::filesystem::path folder =
      index.get_or_allocate(session_id, folders.movies_root, label, {"reels", "exports", "reels/.base"});
  const std::string name = folder.filename().string();
  if (previous && *previous != name) {
    log::warning("session_dir: indexed folder {} missing for session {}; re-allocated as {}",
                 quoted(*previous), session_id, quoted(name));
  }
  return folder;
}

}  // namespace zelko
