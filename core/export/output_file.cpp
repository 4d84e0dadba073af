#include "core/export/output_file.hpp"

#include <cerrno>
#include <system_error>

namespace tq::output {

OutputFile::~OutputFile() {
  if (done_) return;
  if (file_ != nullptr) {
    std::fclose(file_);
    std::remove(path_.c_str());
  }
}

std::expected<void, std::string> OutputFile::fail(int error) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::remove(path_.c_str());
  done_ = true;
  return std::unexpected(std::generic_category().message(error == 0 ? EIO : error));
}

std::expected<void, std::string> OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (done_) return std::unexpected(std::generic_category().message(EBADF));
  if (file_ == nullptr) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
      done_ = true;
      return std::unexpected(std::generic_category().message(errno));
    }
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return fail(errno);
  return {};
}

std::expected<void, std::string> OutputFile::finish() {
  if (file_ == nullptr && !done_) {
    if (auto opened = write({}); !opened) return opened;
  }
  if (done_) return std::unexpected(std::generic_category().message(EBADF));
  if (std::fclose(file_) != 0) {
    file_ = nullptr;
    return fail(errno);
  }
  file_ = nullptr;
  done_ = true;
  return {};
}

std::expected<void, std::string> write_output_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  OutputFile file(path);
  if (auto written = file.write(bytes); !written) return written;
  return file.finish();
}

}  // namespace tq::output
