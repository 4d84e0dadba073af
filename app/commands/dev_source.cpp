/*
 * Returns the path compiled in through TESSARAN_DEV_SOURCE_DIR, or nullopt without that
 * definition.
 */
#include "app/commands/dev_source.hpp"

namespace tq::app {

std::optional<std::filesystem::path> dev_source_dir() {
#ifdef TESSARAN_DEV_SOURCE_DIR
  return std::filesystem::path(TESSARAN_DEV_SOURCE_DIR);
#else
  return std::nullopt;
#endif
}

}  // namespace tq::app
