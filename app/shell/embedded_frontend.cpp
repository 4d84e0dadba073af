/*
 * Finds page files in a sorted table built into the executable and hands out views of its bytes,
 * with the plain form behind a function that does its work only when called. Files stored only
 * compressed go through one process-wide cache whose slots share the table's indices. Each slot is
 * filled under its own once-flag, so the start-up pass and requests may run side by side: whoever
 * comes second waits for that slot and reuses its bytes.
 */
#include "app/shell/embedded_frontend.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell/asset_scope.hpp"
#include "app/shell/embedded_table.hpp"

namespace tq::app {
namespace {

std::span<const std::uint8_t> span_of(const embedded::Bytes& b) {
  return {b.begin, static_cast<std::size_t>(b.end - b.begin)};
}

/// The files stored only compressed, each decompressed the first time it is asked for as it is.
class Decompressed {
 public:
  // The slots are created at full count and never added to: a once-flag can't be moved, and spans
  // already handed out point into the slots' bytes.
  explicit Decompressed(std::size_t count) : slots_(count) {}

  std::span<const std::uint8_t> of(std::size_t index, const embedded::Entry& e) {
    Slot& slot = slots_[index];
    std::call_once(slot.once, [&] {
      slot.bytes.resize(e.size);
      std::size_t size = e.size;
      const auto br = span_of(e.brotli);
      // The table was made from these bytes at build time; failing here is a broken build.
      if (BrotliDecoderDecompress(br.size(), br.data(), &size, slot.bytes.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
          size != e.size) {
        // Empty bytes mark the failure. The once-flag still counts as done, so later calls get the
        // same empty span without another attempt.
        slot.bytes.clear();
      }
    });
    return slot.bytes;
  }

 private:
  struct Slot {
    std::once_flag once;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Slot> slots_;
};

std::span<const std::uint8_t> identity_of(std::size_t index, const embedded::Entry& e) {
  if (e.identity.begin != nullptr) return span_of(e.identity);
  static Decompressed decompressed(embedded::kTable.size());
  return decompressed.of(index, e);
}

bool is_hash_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::optional<EmbeddedFile> find_embedded_file(std::string_view path) {
  std::string key;
  if (path.empty() || path == "/") {
    key = "/index.html";
  } else if (path.front() != '/') {
    key = "/" + std::string(path);
  } else {
    key = path;
  }
  const auto& table = embedded::kTable;
  // The binary search depends on the table's byte order. It yields the first path not less than
  // the key, which may be a different file, hence the equality test after it.
  const auto it = std::ranges::lower_bound(table, std::string_view(key), {}, &embedded::Entry::path);
  if (it == table.end() || it->path != key) return std::nullopt;
  const auto index = static_cast<std::size_t>(it - table.begin());
  return EmbeddedFile{mime_for_path(it->path), [index] { return identity_of(index, embedded::kTable[index]); },
                      span_of(it->brotli), span_of(it->gzip), has_content_hash(it->path)};
}

void decompress_embedded_files() {
  const auto& table = embedded::kTable;
  std::vector<std::size_t> order(table.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, {}, [&](std::size_t i) { return table[i].size; });
  for (std::size_t i : order) identity_of(i, table[i]);
}

std::vector<std::string_view> embedded_file_paths() {
  std::vector<std::string_view> out;
  out.reserve(embedded::kTable.size());
  for (const auto& e : embedded::kTable) out.push_back(e.path);
  return out;
}

bool has_content_hash(std::string_view path) {
  constexpr std::string_view kAssets = "/assets/";
  constexpr std::size_t kHash = 8;
  if (!path.starts_with(kAssets)) return false;
  std::string_view name = path.substr(kAssets.size());
  if (name.find('/') != std::string_view::npos) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const auto stem = name.substr(0, dot);
  // For "index-Cwgkk734" the stem has 14 characters, so the dash must be at 14 - 8 - 1 = 5. The
  // size test keeps that index in range and demands at least one character before the dash.
  return stem.size() > kHash + 1 && stem[stem.size() - kHash - 1] == '-' &&
         std::all_of(stem.end() - kHash, stem.end(), is_hash_char);
}

}  // namespace tq::app
