#pragma once
// The settings operations and the bodies of get_settings, save_settings, accept_eula and
// is_eula_accepted. Every back-end reader of a setting takes a copy with snapshot_settings.

#include <expected>
#include <string>

#include "app/stores/stores.hpp"

namespace tq::stores {

/// A copy of the current settings, taken under the store's mutex.
payloads::AppSettings snapshot_settings(const SettingsStore& store);
/// Replaces the record and writes "settings.json" while the mutex is held; the new record stays
/// in memory when the write fails.
std::expected<void, std::string> store_settings(SettingsStore& store, payloads::AppSettings settings);

// Command bodies.
payloads::AppSettings get_settings(const SettingsStore& store);
std::expected<void, std::string> save_settings(SettingsStore& store, payloads::AppSettings settings);
std::expected<void, std::string> accept_eula(SettingsStore& store);
bool is_eula_accepted(const SettingsStore& store);

}  // namespace tq::stores
