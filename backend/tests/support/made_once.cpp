#include "support/made_once.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace zelko::testing {

std::filesystem::path made_once(const std::string& name, const std::function<void(const std::filesystem::path&)>& make) {
  const char* b = std::getenv("ZELKO_BUILD_DIR");
  const auto root = (b != nullptr ? std::filesystem::path(b) : std::filesystem::temp_directory_path()) / "test-media" / name;
  std::filesystem::create_directories(root);
  const int lock = ::open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ::flock(lock, LOCK_EX);
  const auto done = root / "complete-1";
  if (!std::filesystem::exists(done)) {
    try {
      make(root);
    } catch (...) {
      ::flock(lock, LOCK_UN);
      ::close(lock);
      throw;
    }
    std::ofstream(done) << "ok\n";
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return root;
}

}  // namespace zelko::testing
