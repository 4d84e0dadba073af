#pragma once
// The steps of setup_app that other parts of the back end supply (setup_hooks.cpp hands each to
// the part that builds it).

#include "app/state/app.hpp"

namespace tq::app {

/// Starts the hot-folder watcher on a thread of its own and returns at once; the thread stops when
/// the App goes.
void spawn_hotfolder_watcher(App& app);
/// Starts the order-API server when the settings' `apiPort` is not 0; returns at once.
void start_order_api(App& app);

}  // namespace tq::app
