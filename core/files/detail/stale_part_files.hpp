#pragma once
// The cleanup of stale temporary files (staged_file.hpp tells the rule). Only the settling of a
// folder (file_set.hpp) calls it, after the folder's sets are finished: alone it would remove the
// files of a set whose journal is still to be rolled forward.

#include <filesystem>
#include <set>
#include <string>

namespace tq::files::detail {

/// Removes the temporary files in `folder` that are stale by the rules, except those named in
/// `keep`. Other files stay. Errors are ignored: what cannot be removed now goes at a later cleanup.
void remove_stale_part_files(const std::filesystem::path& folder, const std::set<std::string>& keep);

}  // namespace tq::files::detail
