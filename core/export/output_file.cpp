/*
 * Writes output files either in pieces through a staged file or whole in one call, published at
 * once or handed to a file set. A piecewise file is created on the first write, and after a
 * failure or a finish it accepts nothing more: later calls return the EBADF text.
 */
#include "core/export/output_file.hpp"
#include "core/files/fd.hpp"

#include <cerrno>
#include <system_error>

namespace tq::output {

std::expected<void, std::string> OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (done_) return std::unexpected(files::error_text(EBADF));
  if (!file_) {
    auto created = files::StagedFile::create(path_);
    if (!created) {
      done_ = true;
      return std::unexpected(std::move(created.error()));
    }
    file_.emplace(std::move(*created));
  }
  if (auto written = file_->write(bytes); !written) {
    file_.reset();
    done_ = true;
    return written;
  }
  return {};
}

std::expected<void, std::string> OutputFile::finish(files::FileSet* set) {
  if (!file_ && !done_) {
    // An empty write creates the staged file, so finishing without any data still yields an empty
    // file.
    if (auto opened = write({}); !opened) return opened;
  }
  if (done_) return std::unexpected(files::error_text(EBADF));
  // Set before publishing, so a failed commit or add cannot be retried on this object.
  done_ = true;
  if (set != nullptr) {
    files::StagedFile file = std::move(*file_);
    file_.reset();
    return set->add(std::move(file));
  }
  auto published = file_->commit();
  file_.reset();
  return published;
}

std::expected<void, std::string> write_output_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                                   files::FileSet* set) {
  if (set != nullptr) return set->add(path, bytes);
  return files::publish_file(path, bytes);
}

files::FolderSettled clean_output_folder(const std::string& folder, const files::SettleRules& rules) {
  return files::settle_folder(folder, rules);
}

}  // namespace tq::output
