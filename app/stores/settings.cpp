/*
 * Hands out and replaces the application settings as one whole record. Readers get a copy taken
 * under the store's lock, and writers pass a complete record, which the store saves before it
 * unlocks.
 */
#include "app/stores/settings.hpp"

namespace tq::stores {

payloads::AppSettings snapshot_settings(const SettingsStore& store) { return store.copy(); }

std::expected<void, std::string> store_settings(SettingsStore& store, payloads::AppSettings settings) {
  return store.change([&](payloads::AppSettings& current) { current = std::move(settings); });
}

payloads::AppSettings get_settings(const SettingsStore& store) { return snapshot_settings(store); }

std::expected<void, std::string> save_settings(SettingsStore& store, payloads::AppSettings settings) {
  return store_settings(store, std::move(settings));
}

std::expected<void, std::string> accept_eula(SettingsStore& store) {
  payloads::AppSettings settings = snapshot_settings(store);
  settings.eulaAccepted = true;
  // The store keeps the record when the write fails, so is_eula_accepted can answer true after an
  // error here.
  return store_settings(store, std::move(settings));
}

bool is_eula_accepted(const SettingsStore& store) { return snapshot_settings(store).eulaAccepted; }

}  // namespace tq::stores
