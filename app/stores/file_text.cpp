/*
 * Reads and writes the user's text files through the shared file helpers, adding a UTF-8 check on
 * the way in.
 */
#include "app/stores/file_text.hpp"

#include <cerrno>

#include "core/files/atomic_file.hpp"
#include "core/files/user_file.hpp"
#include "core/text/utf8.hpp"

namespace tq::stores {

std::expected<std::string, std::string> read_file_utf8(const std::filesystem::path& path) {
  auto bytes = files::read_user_text(path);
  // A text that replacement would alter holds invalid UTF-8, so it is refused instead of being
  // changed silently.
  if (bytes && output::utf8_replacing_invalid(*bytes) != *bytes) {
    return std::unexpected(files::error_text(EILSEQ));
  }
  return bytes;
}

std::expected<void, std::string> write_file_text(const std::filesystem::path& path, std::string_view bytes) {
  return files::write_file_atomically(path, bytes);
}

}  // namespace tq::stores
