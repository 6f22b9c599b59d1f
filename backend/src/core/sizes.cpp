/*
 * Measures a file through the error_code overload, so a failure does not throw.
 */
#include "core/sizes.hpp"

namespace zelko {

double file_megabytes(const std::filesystem::path& file) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(file, ec);
  return ec ? 0.0 : megabytes(bytes);
}

}  // namespace zelko
