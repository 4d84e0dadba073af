/*
 * Turns a writer's identity into text for names and reads it back: the decimal pid, then host and
 * tag as 16 lowercase hex digits each, joined by dashes. Reading takes pid and host from the left
 * and hands on what remains, where the tagged form finds its tag.
 */
#include "core/files/writer_name.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace tq::files {
namespace {

constexpr std::size_t kHexDigits = 16;

}  // namespace

std::string writer_field(const WriterIdentity& writer) {
  return fmt::format("{}-{}", static_cast<long>(writer.pid), hex_digits(writer.host));
}

std::string writer_field(const WriterIdentity& writer, std::uint64_t tag) {
  return fmt::format("{}-{}", writer_field(writer), hex_digits(tag));
}

std::string hex_digits(std::uint64_t value) { return fmt::format("{:016x}", value); }

std::optional<std::uint64_t> read_hex_digits(std::string_view text) {
  if (text.size() != kHexDigits) return std::nullopt;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  std::uint64_t value = 0;
  // The result needs no check: 16 digits, tested above, fill 64 bits exactly.
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

std::optional<WriterField> read_writer_field(std::string_view text) {
  // When the text is digits to its end, the search gives npos and the minimum its length.
  const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  if (digits == 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, pid);
  // Refuses 0 and a number too large for pid_t.
  if (ec != std::errc() || end != text.data() + digits || pid <= 0) return std::nullopt;
  WriterField field{NamedWriter{pid, std::nullopt}, text.substr(digits)};
  // "-{host}-": the host is followed by the next field.
  const std::string_view after = field.rest;
  // "12-" and 16 digits with nothing after them leave the host unset and those digits in `rest`.
  if (after.size() > 1 + kHexDigits && after[0] == '-' && after[1 + kHexDigits] == '-') {
    if (const auto host = read_hex_digits(after.substr(1, kHexDigits))) {
      field.writer.host = *host;
      field.rest = after.substr(1 + kHexDigits);
    }
  }
  return field;
}

std::optional<TaggedWriter> read_tagged_writer_field(std::string_view text) {
  const auto field = read_writer_field(text);
  if (!field || !field->rest.starts_with('-')) return std::nullopt;
  // The tag must end the text: a 17th character gives none.
  const auto tag = read_hex_digits(field->rest.substr(1));
  if (!tag) return std::nullopt;
  return TaggedWriter{field->writer, *tag};
}

}  // namespace tq::files
