#include "app/state/setup_hooks.hpp"

namespace tq::app {

// Stand-ins until the automation commands are built: nothing to watch, no server.
void spawn_hotfolder_watcher(App&) {}
void start_order_api(App&) {}

}  // namespace tq::app
