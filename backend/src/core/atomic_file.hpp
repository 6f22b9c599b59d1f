// Whole-file replacement that a reader or a crash never sees half done: the
// content goes to a temporary file in the same folder, is flushed to disk,
// and is renamed over the target. On failure the target is untouched and the
// temporary file removed; the error is thrown as std::runtime_error (a
// StatusError 507 when the disk is full).
#pragma once

#include <filesystem>
#include <string_view>

namespace zelko {

// Writes `content` to `path` atomically, through `temp_path` when given
// (it must be in the same folder; a writer holding it is waited for), else
// through a unique hidden name beside `path`. The temporary file is held
// (core/held_files.hpp) while it is written. Missing parent folders are not
// created.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           const std::filesystem::path& temp_path = {});

// Writes `content` to `path` as write_file_atomically does, but only when
// no file of that name exists, not even one another process places at the
// same instant: false (and nothing written) when the name is taken.
bool write_file_if_absent(const std::filesystem::path& path, std::string_view content);

// Gives the file `temp` (in `folder`, on the same file system) the name
// `stem` + `ext`, or the first free of "stem (2)ext", "stem (3)ext", ...,
// never replacing a file, not even one another process places at the same
// instant. Returns the path it now has. Throws std::runtime_error.
std::filesystem::path place_under_free_name(const std::filesystem::path& temp, const std::filesystem::path& folder,
                                            const std::string& stem, const std::string& ext);

// Whether a file name is one of our temporary names: ".<name>.<8 hex>.tmp"
// (this writer) or ".<stem>.<8 hex>.part<.ext>" (outputs of child processes).
bool is_temporary_file_name(std::string_view name);

// Copies the regular file `from` (never through a link) to `to` through a
// held temporary file in the target folder (".<name>.<8 hex>.tmp"), renamed
// when complete: readers of `to` see the old file or the new one. Throws
// std::runtime_error.
void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes our temporary files that no live process holds from `dir` (not
// its subfolders): leftovers of a process that was killed mid-write, of any
// age. Returns how many went. Never throws.
int remove_leftover_temporary_files(const std::filesystem::path& dir);

class HeldFile;

// Writes all of `content` to the held file `file`, after what is already
// there (not flushed to disk). Throws std::runtime_error (507 when the disk
// is full).
void append_to_held_file(const HeldFile& file, std::string_view content);

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace zelko
