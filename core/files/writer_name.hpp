#pragma once
// The writer's field in the names of what a writer leaves on a shared folder: "{pid}-{host}",
// {pid} the process id as decimal, {host} the 16 lowercase hex digits of `WriterIdentity::host`
// (machine, boot and PID namespace, writer_identity.hpp), most often followed by "-{tag}", 16
// lowercase hex digits of a random tag. Staging files (staged_file.hpp), station folders (named as
// staging files are), scratch folders (scratch_folder.hpp) and leases (station_lease.hpp) write and
// read it here only, each with a frame of its own around it. Older names carry "{pid}" alone: they
// are read as a writer with no host. Knows nothing of the frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/writer_identity.hpp"

namespace tq::files {

/// "{pid}-{host}" of the writer.
std::string writer_field(const WriterIdentity& writer);
/// "{pid}-{host}-{tag}" of the writer.
std::string writer_field(const WriterIdentity& writer, std::uint64_t tag);

/// What `read_writer_field` found at the front of a text: the writer, and the text after its
/// field.
struct WriterField {
  NamedWriter writer;
  std::string_view rest;
};

/// Reads "{pid}" at the front of `text` (decimal digits only, 1 to the largest pid), then
/// "-{host}" when 16 lowercase hex digits and a '-' follow the dash (else the host is none and
/// `rest` starts at that dash). None when the text does not start with such a pid.
std::optional<WriterField> read_writer_field(std::string_view text);

/// What `read_tagged_writer_field` found.
struct TaggedWriter {
  NamedWriter writer;
  std::uint64_t tag = 0;
};

/// Reads the whole text as "{pid}-{host}-{tag}", or as the older "{pid}-{tag}" (no host); none
/// for anything else.
std::optional<TaggedWriter> read_tagged_writer_field(std::string_view text);

/// The 16 lowercase hex digits of a value (a tag's field).
std::string hex_digits(std::uint64_t value);
/// The value of exactly 16 lowercase hex digits; none for any other text.
std::optional<std::uint64_t> read_hex_digits(std::string_view text);

}  // namespace tq::files
