#pragma once
// The export history: the bodies of add_history, list_history, clear_history and
// export_history_csv, and the history CSV text.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/stores/stores.hpp"

namespace tq::stores {

/// The history keeps the newest this many records.
inline constexpr std::size_t kHistoryCapacity = 5000;

/// The CSV text: the header line, then one line per record in list order, each ended by "\n".
std::string history_csv(const std::vector<payloads::HistoryRecord>& records);

// Command bodies.
std::vector<payloads::HistoryRecord> list_history(const HistoryStore& store);
/// Appends, drops the oldest beyond the capacity, writes "history.json".
std::expected<void, std::string> add_history(HistoryStore& store, payloads::HistoryRecord record);
std::expected<void, std::string> clear_history(HistoryStore& store);
/// Writes the CSV to the path (created or truncated) while the store is locked.
std::expected<void, std::string> export_history_csv(const HistoryStore& store, const std::filesystem::path& path);

}  // namespace tq::stores
