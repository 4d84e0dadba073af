/*
 * Splits input file names into stem, extension and copy count, and brings paths into comparable or
 * printable forms. The split is decided in input_extension; input_stem follows it, and both the
 * copy count and the job name start from that stem. No state is kept, and the path helpers take
 * error codes, falling back to a lexical or unchanged path when resolution fails.
 */
#include "app/automation/hotfolder/hotfolder_names.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "core/text/utf8.hpp"

namespace tq::automation {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMaxCopies = 10'000;

}  // namespace

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec);
  return ec ? path : out.lexically_normal();
}

std::string canonical_folder(const std::string& dir) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::path(dir), ec);
  return ec ? fs::path(dir).lexically_normal().string() : p.string();
}

std::string display_path(const fs::path& path) { return output::utf8_replacing_invalid(path.string()); }

std::optional<std::string> input_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // In ".." the last dot is at 1, so the leading-dot test misses it. "a." yields an empty
  // extension, not none.
  if (name == ".." || dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> input_stem(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty()) return std::nullopt;
  if (!input_extension(path)) return name;
  return name.substr(0, name.rfind('.'));
}

std::uint32_t parse_copies_suffix(const fs::path& input) {
  const auto stem = input_stem(input);
  if (!stem || output::utf8_replacing_invalid(*stem) != *stem) return 1;
  // The last marker decides: "a_x2_x5.pdf" gives 5, "a_x5_x.pdf" gives 1.
  const std::size_t at = stem->rfind("_x");
  if (at == std::string::npos) return 1;
  std::string_view rest = std::string_view(*stem).substr(at + 2);
  // std::from_chars accepts no plus sign.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) return 1;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc{} || end != rest.data() + rest.size()) return 1;
  // Out-of-range counts are not clamped: "_x0" and "_x10001" both give 1.
  return n >= 1 && n <= kMaxCopies ? n : 1;
}

std::string hotfolder_job_name(const fs::path& input) {
  const auto stem = input_stem(input);
  return stem ? output::utf8_replacing_invalid(*stem) : std::string("hotfolder");
}

}  // namespace tq::automation
