#pragma once
// Writing output files: each is published whole (core/files/staged_file.hpp), written under a
// temporary name beside its final one and renamed only once complete, so no watcher of the folder
// ever sees a partial file under a final name; a write that fails midway or a file dropped before
// `finish` leaves nothing behind. The files of one export go into one set (core/files/file_set.hpp),
// renamed together once all of them are complete.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/files/atomic_file.hpp"
#include "core/files/file_set.hpp"

namespace tq::output {

/// Writes the bytes to the path, as a file of `set` when one is given (published with it), else
/// published at once; on failure the system's error text.
std::expected<void, std::string> write_output_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                                   files::FileSet* set = nullptr);

/// Settles the folder (files::settle_folder): finishes the sets of files whose publication a crash
/// cut off, then removes what crashed runs left of their output files there (only those temporary
/// files, and only those whose process has ended). Called once before an export writes into the
/// folder. The moves that the finished sets made, and the journals left alone.
files::FolderSettled clean_output_folder(const std::string& folder, const files::SettleRules& rules = {});

/// One output file written piece by piece: its temporary file is created at the first piece,
/// removed again when a write fails or when it is dropped before `finish`.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Appends the bytes (creating the file first); on failure the system's error text.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  /// Publishes the file under its final name (empty when nothing was written), or hands it to
  /// `set` when one is given; on failure the system's error text.
  std::expected<void, std::string> finish(files::FileSet* set = nullptr);

 private:
  std::string path_;
  std::optional<files::StagedFile> file_;
  bool done_ = false;
};

}  // namespace tq::output
