// tqcore png IN OUT [--dpi N] [--parallel]: re-encodes a PNG with the sheet-output encoders.
// tqcore pdf-page PDF PAGE: the page boxes, bleed and form matrix of one page of a PDF.
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>

#include "core/import/png_files.hpp"
#include "core/json/writer.hpp"
#include "core/pdf/pdf_import.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "verb.hpp"

namespace tq::tools {

namespace {

// Re-encodes a PNG and reports its size, or prints the geometry of one PDF page as JSON. Both
// runners check their arguments before opening a file and return 2 for a bad command line, 1 for a
// file that cannot be read, decoded or written. parse_uint serves both for whole numbers, while
// read_file loads only the PDF, since PNG input goes through the import code.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Accepts the string only if all of it is a number that fits T. For std::uint32_t, `12` gives 12,
// while an empty string, `12a`, `-1` and `4294967296` give nullopt.
template <typename T>
std::optional<T> parse_uint(const std::string& s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

int run_png(VerbIo& io) {
  std::vector<std::string> paths;
  std::uint32_t dpi = 300;
  bool parallel = false;
  for (std::size_t i = 0; i < io.args.size(); ++i) {
    const std::string& a = io.args[i];
    if (a == "--parallel") {
      parallel = true;
    } else if (a == "--dpi" && i + 1 < io.args.size()) {
      auto v = parse_uint<std::uint32_t>(io.args[++i]);
      if (!v) {
        io.err << "--dpi needs a whole number\n";
        return 2;
      }
      dpi = *v;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2) {
    io.err << "usage: tqcore png IN OUT [--dpi N] [--parallel]\n";
    return 2;
  }
  auto decoded = import::read_png_file(paths[0]);
  if (!decoded) {
    io.err << decoded.error() << "\n";
    return 1;
  }
  const image::RgbaImage& raster = *decoded;
  auto png = parallel ? output::encode_png_parallel(raster.pixels, raster.width, raster.height, false, dpi)
                      : output::encode_png(raster, dpi, 0);
  if (!png) {
    io.err << png.error() << "\n";
    return 1;
  }
  std::ofstream out(paths[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // The one check for the whole write: a failed open or write leaves the stream in a failed state,
  // and flushing brings out errors still held back by the buffer.
  if (!out.flush()) {
    io.err << "cannot write " << paths[1] << "\n";
    return 1;
  }
  json::Writer w;
  w.begin_object();
  w.key("width");
  w.uint_value(raster.width);
  w.key("height");
  w.uint_value(raster.height);
  w.key("bytes");
  // The size of the new encoding, not of the file IN.
  w.uint_value(png->size());
  w.end_object();
  io.out << w.text() << "\n";
  return 0;
}

// Writes a box as [x0, y0, x1, y1], or null when the page has none, so the key is present either
// way.
void box_value(json::Writer& w, const std::optional<output::PdfBox>& b) {
  if (!b) {
    w.null_value();
    return;
  }
  w.begin_array();
  for (double v : {b->x0, b->y0, b->x1, b->y1}) w.double_value(v);
  w.end_array();
}

int run_pdf_page(VerbIo& io) {
  if (io.args.size() != 2) {
    io.err << "usage: tqcore pdf-page PDF PAGE\n";
    return 2;
  }
  auto page = parse_uint<std::uint32_t>(io.args[1]);
  if (!page) {
    io.err << "PAGE must be a whole number\n";
    return 2;
  }
  auto data = read_file(io.args[0]);
  if (!data) {
    io.err << "cannot read " << io.args[0] << "\n";
    return 1;
  }
  auto g = output::read_pdf_page_geometry(*data, *page);
  if (!g) {
    io.err << output::pdf_source_error_message(g.error()) << "\n";
    return 1;
  }
  // An empty bleed is not an error: bleedPt and bleedUm both become null and the verb still
  // returns 0.
  const std::optional<double> bleed = output::read_pdf_page_boxes(*data, *page);
  json::Writer w(json::Layout::Pretty);
  w.begin_object();
  w.key("page");
  w.uint_value(*page);
  w.key("mediaBox");
  box_value(w, g->mediaBox);
  w.key("cropBox");
  box_value(w, g->cropBox);
  w.key("trimBox");
  box_value(w, g->trimBox);
  w.key("rotate");
  w.int_value(g->rotate);
  w.key("bleedPt");
  bleed ? w.double_value(*bleed) : w.null_value();
  w.key("bleedUm");
  // Points to micrometres: 72 points and 25400 um both make an inch, so 9 pt gives 9 * 25400 / 72
  // = 3175 um. llround rounds to the nearest whole um instead of cutting off.
  bleed ? w.int_value(static_cast<std::int64_t>(std::llround(*bleed * 25400.0 / 72.0))) : w.null_value();
  w.key("formBox");
  box_value(w, g->box);
  w.key("matrix");
  w.begin_array();
  for (double v : g->matrix) w.double_value(v);
  w.end_array();
  w.key("width");
  w.double_value(g->width);
  w.key("height");
  w.double_value(g->height);
  w.end_object();
  io.out << w.text() << "\n";
  return 0;
}

}  // namespace

VerbList verbs_output() {
  return {
      {"png", "IN OUT [--dpi N] [--parallel]   decode the PNG IN and write it again with encode_png (or encode_png_parallel)",
       run_png},
      {"pdf-page", "PDF PAGE   the page boxes, bleed and form matrix of page PAGE (from 1) of a PDF", run_pdf_page},
  };
}

}  // namespace tq::tools
