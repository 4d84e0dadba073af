/*
 * Hands two steps of setup_app on to the automation code, passing the App through.
 */
#include "app/startup/setup_hooks.hpp"

#include "app/automation/app_hooks.hpp"

namespace tq::app {

void spawn_hotfolder_watcher(App& app) { automation::start_hotfolder_watcher_for(app); }
void start_order_api(App& app) { automation::start_order_api_for(app); }

}  // namespace tq::app
