// Sizes as the service reports them: megabytes of 2^20 bytes.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zelko {

inline constexpr double kBytesPerMegabyte = 1048576.0;

inline double megabytes(std::uintmax_t bytes) { return static_cast<double>(bytes) / kBytesPerMegabyte; }

// The size of a file in megabytes; 0 when it cannot be read.
double file_megabytes(const std::filesystem::path& file);

}  // namespace zelko
