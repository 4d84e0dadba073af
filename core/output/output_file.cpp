/*
 * Writes a byte span through C stdio and reports the first failure of open, write or close as
 * system error text.
 */
#include "core/output/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tq::output {

std::expected<void, std::string> write_output_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected(std::generic_category().message(errno));
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int error = written ? 0 : errno;
  // Closing flushes buffered bytes, so a full disk can show up only here; an earlier write error
  // wins.
  if (std::fclose(file) != 0 && error == 0) error = errno == 0 ? EIO : errno;
  if (!written && error == 0) error = EIO;
  if (error != 0) {
    std::remove(path.c_str());
    return std::unexpected(std::generic_category().message(error));
  }
  return {};
}

}  // namespace tq::output
