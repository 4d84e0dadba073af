#pragma once
// What the hot folders read from an input's name (its extension and stem, the copies it asks for,
// the job's name) and the forms of a path they use (absolute as a journal records it, canonical as
// a folder is compared, shown as log lines and events have it). Knows names and paths only: no
// file is opened here but by the canonical form, which resolves the links of a path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tq::automation {

/// The file name's extension as the hot folders read it: the text after the last '.', none for a
/// name without '.', one whose only '.' leads (".png") and "..".
std::optional<std::string> input_extension(const std::filesystem::path& path);
/// The file name without that extension; none when the path has no file name.
std::optional<std::string> input_stem(const std::filesystem::path& path);

/// The copies count of an input named "…_x{n}.ext": n from 1 to 10,000, an optional single '+'
/// before the digits; 1 for anything else.
std::uint32_t parse_copies_suffix(const std::filesystem::path& input);

/// The job name of an input: its stem (invalid UTF-8 replaced), "hotfolder" without a file name.
std::string hotfolder_job_name(const std::filesystem::path& input);

/// The path made absolute and normal (as a journal records it); as it is when that fails.
std::filesystem::path absolute_path(const std::filesystem::path& path);

/// The canonical form of a folder that may not exist yet (the lexical form when even that fails).
std::string canonical_folder(const std::string& dir);

/// A path as it is shown in log lines and events.
std::string display_path(const std::filesystem::path& path);

}  // namespace tq::automation
