// One lock per output file for the whole process: a reel's render
// finishing and a remix of the same reel never write its files at once.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace zelko {

std::shared_ptr<std::mutex> output_lock(const std::filesystem::path& output);

}  // namespace zelko
