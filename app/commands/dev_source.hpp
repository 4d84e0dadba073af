#pragma once
// The checkout a development build was configured from: open_docs and the AI assets look there
// after the resources folder. Only dev_source.cpp is compiled with the path, so the compiler
// cache serves every other file of the commands to any clone.

#include <filesystem>
#include <optional>

namespace tq::app {

/// The checkout's root in a development build; none in a Release build.
std::optional<std::filesystem::path> dev_source_dir();

}  // namespace tq::app
