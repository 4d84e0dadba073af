// JSON text from outside (a job file's manifest, a nest input argument, the presets and settings
// files, an order-API body) read as one kind of record, chosen by TQ_FUZZ_RECORD at build time.
// Each text goes through the record's own reader and through the parsed-value reader the command
// arguments use. A record that reads must write a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/job/json_forms.hpp"
#include "core/job/manifest_json.hpp"
#include "core/job/records.hpp"
#if TQ_FUZZ_RECORD >= 3
#include "app/payloads/import_payloads.hpp"
#include "app/payloads/presets.hpp"
#include "app/payloads/settings.hpp"
#endif

namespace {

using namespace tq;

#if TQ_FUZZ_RECORD == 1
using Record = job::JobManifest;
auto read_text(std::string_view t) { return job::read_manifest_text(t); }
std::string write_text(const Record& r) { return job::manifest_file_text(r); }
#elif TQ_FUZZ_RECORD == 2
using Record = job::NestInput;
auto read_text(std::string_view t) { return json::from_text<Record>(t); }
std::string write_text(const Record& r) { return json::to_compact(r); }
#elif TQ_FUZZ_RECORD == 3
using Record = std::vector<job::MaterialPreset>;
auto read_text(std::string_view t) { return payloads::presets_from_json(t); }
std::string write_text(const Record& r) { return payloads::presets_to_pretty_json(r); }
#elif TQ_FUZZ_RECORD == 4
using Record = payloads::AppSettings;
auto read_text(std::string_view t) { return payloads::settings_from_json(t); }
std::string write_text(const Record& r) { return payloads::settings_to_json(r); }
#elif TQ_FUZZ_RECORD == 5
using Record = payloads::OrderBody;
auto read_text(std::string_view t) { return payloads::order_body_from_json(t); }
std::string write_text(const Record& r) { return json::to_compact(r); }
#else
#error "TQ_FUZZ_RECORD selects the record kind (1..5)"
#endif

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto record = read_text(text)) {
    const std::string written = write_text(*record);
    auto again = read_text(written);
    if (!again) fail("written record does not read back", again.error().text() + "\n" + written);
    if (write_text(*again) != written) fail("written record changes when read back", written);
  }
  if (auto value = json::parse(text)) (void)json::from_value<Record>(*value);
  return 0;
}
