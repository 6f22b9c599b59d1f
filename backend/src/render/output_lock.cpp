/*
 * Keeps one shared mutex per lexically normalized path in a guarded static map of weak pointers,
 * so a mutex lives only while some caller keeps the returned pointer.
 */
#include "render/output_lock.hpp"

#include <map>

namespace zelko {

std::shared_ptr<std::mutex> output_lock(const std::filesystem::path& output) {
  static std::mutex registry_mu;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard guard(registry_mu);
  // Normalizing makes "a/./b.mp4" and "a/b.mp4" share one key.
  const std::string key = output.lexically_normal().string();
  if (auto existing = locks[key].lock()) return existing;
  auto made = std::make_shared<std::mutex>();
  locks[key] = made;
  // Forget locks nobody holds any more.
  for (auto it = locks.begin(); it != locks.end();) it = it->second.expired() && it->first != key ? locks.erase(it) : std::next(it);
  return made;
}

}  // namespace zelko
