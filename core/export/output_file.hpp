#pragma once
// Writing output files: created or replaced in place, no temporary name. A write that fails midway
// removes the file, so no truncated file is left under its final name.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <utility>

namespace tq::output {

/// Writes the bytes to the path; on failure the system's error text.
std::expected<void, std::string> write_output_file(const std::string& path, std::span<const std::uint8_t> bytes);

/// One output file written piece by piece: created at the first piece, removed again when a write
/// fails or when it is dropped before `finish`.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Appends the bytes (creating the file first); on failure the system's error text.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  /// Closes the file (creating it when nothing was written); on failure the system's error text.
  std::expected<void, std::string> finish();

 private:
  std::expected<void, std::string> fail(int error);
  std::string path_;
  std::FILE* file_ = nullptr;
  bool done_ = false;
};

}  // namespace tq::output
