#pragma once
// Scratch folders: the private working folders of outside programs and of received files, made in
// a folder that other processes share (the system's temporary folder, the cache folder), and
// removed by another process only when their maker has gone by the owner rule of
// writer_identity.hpp, the same rule as for staging files.
//
// The name: "{prefix}{pid}-{host}-{detail}{XXXXXX}": {pid}-{host} the maker's field
// (writer_name.hpp: its process id, and 16 hex digits of its machine, boot and PID namespace); {detail}
// the caller's (e.g. a counter and a '-'); six random characters from mkdtemp, so that nobody can
// make the name ahead. The maker holds an exclusive lock (flock) on the folder from just after it
// is made until it is removed. Older names "{prefix}{pid}-..." carry no {host}: their maker is not
// known, so they go by the 24-hour rule.
//
// Who may remove a scratch folder (or an older scratch file) that is not its own
// (`remove_abandoned_scratch`): the one rule of writer_identity.hpp, by `take_if_abandoned` (its
// lock probed, then its maker judged). docs/folders.md tells the rules as a whole. Knows nothing
// of what the folders hold.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/fd.hpp"
#include "core/files/writer_identity.hpp"

namespace tq::files {

/// "{prefix}{pid}-{host}-{detail}" for `writer`, the name before mkdtemp's six characters.
std::string scratch_name(std::string_view prefix, const WriterIdentity& writer, std::string_view detail);

/// The maker of a scratch name "{prefix}{pid}-{host}-..." or of an older "{prefix}{pid}-..." (no
/// host); none for a name without the prefix.
using ScratchWriter = NamedWriter;
std::optional<ScratchWriter> scratch_writer(std::string_view name, std::string_view prefix);

/// One scratch folder of this process, held locked while the object lives; removed with all it
/// holds when the object goes (or at `remove`). Move-only.
class ScratchFolder {
 public:
  /// Makes the folder (mode 0700) in `parent`, which must exist, named as above. Errors are the
  /// system's texts.
  static std::expected<ScratchFolder, std::string> create(const std::filesystem::path& parent, std::string_view prefix,
                                                          std::string_view detail = {});
  ScratchFolder() = default;
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  /// Empty once removed (or for a default object).
  const std::filesystem::path& path() const { return path_; }
  /// Removes the folder with everything in it now, then gives the lock up; failures are ignored.
  void remove();

 private:
  ScratchFolder(std::filesystem::path path, Fd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  Fd lock_;
};

/// Removes, with everything they hold, the entries of `parent` named "{prefix}..." whose maker is
/// gone by the rule above; answers the names of those that stay. Errors are ignored: what cannot
/// be removed now goes at a later cleanup.
std::vector<std::string> remove_abandoned_scratch(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace tq::files
