#pragma once
// The steps of setup_app that other parts of the back end supply. Each has a stand-in definition
// in setup_hooks.cpp that does nothing; the part that builds the real step replaces it there.

#include "app/state/app.hpp"

namespace tq::app {

/// Starts the hot-folder watcher on a detached thread of its own and returns at once.
void spawn_hotfolder_watcher(App& app);
/// Starts the order-API server when the settings' `apiPort` is not 0; returns at once.
void start_order_api(App& app);

}  // namespace tq::app
