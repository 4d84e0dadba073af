/*
 * Lets the tests load an archive, patch fields at byte offsets and save it again. Offsets go
 * through at(), so one beyond the end throws std::out_of_range instead of touching other memory.
 */
#pragma once
// Byte-level helpers for the ZIP tests: whole files in and out, little-endian fields.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

namespace tq::job::test {

// Reads through stream buffer iterators, which do not skip white space. A file that cannot be
// opened gives an empty vector.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A view without a copy: the text must outlive the span.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline unsigned get16(const std::vector<std::uint8_t>& raw, std::size_t at) { return raw.at(at) | (raw.at(at + 1) << 8); }
inline std::uint32_t get32(const std::vector<std::uint8_t>& raw, std::size_t at) {
  return get16(raw, at) | (static_cast<std::uint32_t>(get16(raw, at + 2)) << 16);
}
// Stores the low byte first and drops bits above the lowest 16: 0x12345 is stored as 45 23.
inline void put16(std::vector<std::uint8_t>& raw, std::size_t at, unsigned v) {
  raw.at(at) = static_cast<std::uint8_t>(v);
  raw.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::vector<std::uint8_t>& raw, std::size_t at, std::uint32_t v) {
  put16(raw, at, v & 0xFFFF);
  put16(raw, at + 2, v >> 16);
}

}  // namespace tq::job::test
