#pragma once
// Test helpers around the external PDF tools: `qpdf --check` on written bytes and rendering a
// page with `pdftoppm` into an RGB pixel grid.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_folder.hpp"

namespace tq::output::testing {

using tq::testing::ScratchDir;

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// Runs a command and gives its exit status and its standard output with standard error.
inline std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

/// `qpdf --check` of the bytes: empty when it passes, else qpdf's report.
inline std::string qpdf_check(const std::vector<std::uint8_t>& pdf) {
  ScratchDir dir;
  write_bytes(dir.file("check.pdf"), pdf);
  auto [status, output] = run("qpdf --check '" + dir.file("check.pdf").string() + "'");
  return status == 0 ? std::string() : output.empty() ? "qpdf failed" : output;
}

/// An RGB rendering of a page.
struct Rendering {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

/// Renders page 1 with pdftoppm at the resolution (PPM output, anti-aliasing off).
inline std::optional<Rendering> render_page(const std::vector<std::uint8_t>& pdf, int dpi,
                                            const std::string& keep_png_as = {}) {
  ScratchDir dir;
  write_bytes(dir.file("page.pdf"), pdf);
  const std::string base = dir.file("page").string();
  const auto [status, output] = run("pdftoppm -r " + std::to_string(dpi) +
                                    " -aa no -aaVector no -singlefile '" + dir.file("page.pdf").string() + "' '" +
                                    base + "'");
  if (status != 0) return std::nullopt;
  if (!keep_png_as.empty()) {
    run("pdftoppm -r " + std::to_string(dpi) + " -png -singlefile '" + dir.file("page.pdf").string() + "' '" +
        keep_png_as + "'");
  }
  const auto ppm = read_bytes(base + ".ppm");
  // P6 header: magic, width, height, maxval, each separated by whitespace
  std::size_t pos = 0;
  const auto token = [&]() {
    while (pos < ppm.size() && std::isspace(ppm[pos])) ++pos;
    std::string t;
    while (pos < ppm.size() && !std::isspace(ppm[pos])) t.push_back(static_cast<char>(ppm[pos++]));
    return t;
  };
  if (token() != "P6") return std::nullopt;
  Rendering r;
  r.width = std::stoi(token());
  r.height = std::stoi(token());
  token();
  ++pos;
  r.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(pos), ppm.end());
  if (r.rgb.size() != static_cast<std::size_t>(r.width) * r.height * 3) return std::nullopt;
  return r;
}

}  // namespace tq::output::testing
