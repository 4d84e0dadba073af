#include "app/state/setup_hooks.hpp"

#include "app/automation/app_hooks.hpp"

namespace tq::app {

// Stand-in until the hot-folder watcher is built: nothing to watch.
void spawn_hotfolder_watcher(App&) {}
void start_order_api(App& app) { automation::start_order_api_for(app); }

}  // namespace tq::app
