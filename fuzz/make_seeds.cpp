// Writes the seed corpora of the fuzz targets, fuzz/corpus/<target>/, from the project's own
// writers: small records of each kind as JSON text, job files, source PDFs, JPEG marker sequences
// and TIFF files. Run by hand after a change of the formats: fuzz_make_seeds <repo>/fuzz/corpus
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "app/payloads/import_payloads.hpp"
#include "app/payloads/presets.hpp"
#include "app/payloads/settings.hpp"
#include "core/files/journal.hpp"
#include "core/job/job_file.hpp"
#include "core/job/json_forms.hpp"
#include "core/job/manifest_json.hpp"
#include "core/json/json.hpp"
#include "core/pdf/flate.hpp"
#include "core/pdf/pdf.hpp"
#include "core/raster_formats/png_encode.hpp"
#include "tests/support/tiff_fixture.hpp"

namespace {

using namespace tq;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Set once by main from the command line before a writer runs. Each put() resolves its target
// folder under it, so the writers need no path argument.
fs::path g_root;

// Creates the target's folder on first use and replaces an earlier seed of the same name. Files
// under names that are no longer written stay in the folder, so a renamed seed leaves its old file
// behind.
void put(std::string_view target, std::string_view name, std::string_view bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  // Binary mode keeps "\r\n", zero bytes and compressed data exactly as given. The stream is a
  // temporary, so the file is flushed and closed at the end of this statement.
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
void put(std::string_view target, std::string_view name, const Bytes& bytes) {
  // Views the vector's bytes as characters without copying them; an empty vector gives a
  // zero-length file.
  put(target, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- records --------------------------------------------------------------------------------

job::MaterialPreset sample_preset() {
  // Lengths are in micrometres: 600000 is the 60 cm of the name. The left margin and the vertical
  // gutter differ from the general margin and gutter, so each of these fields shows up with its
  // own value in the written text.
  job::MaterialPreset p;
  p.id = "dtf-60";
  p.name = "DTF 60 cm";
  p.widthUm = 600000;
  p.maxSegmentLengthUm = 1000000;
  p.marginUm = 5000;
  p.marginLeftUm = 8000;
  p.gutterUm = 3000;
  p.gutterYUm = 4000;
  p.bleedUm = 1000;
  p.exportDpi = 300;
  p.costValue = 1250;
  p.currency = "EUR";
  p.rollLengthStepUm = 100000;
  return p;
}

// The counterpart to sample_preset(): a sheet with a fixed height (297000 by 420000 is A3) and
// other enum values. Fields not set here keep the defaults of MaterialPreset.
job::MaterialPreset sheet_preset() {
  job::MaterialPreset p;
  p.id = "uv-a3";
  p.name = "UV A3";
  p.printMode = job::PrintMode::Uv;
  p.widthUm = 297000;
  p.heightUm = 420000;
  p.autoTrimSegments = false;
  p.costModel = job::CostModel::PerSqm;
  p.costValue = 900;
  p.currency = "USD";
  return p;
}

// The parts refer to each other by id: items name artworks, placements and unplaced entries name
// items. Keep the ids in step when changing one. The source hashes also return as asset keys in
// write_job_seeds().
job::JobManifest sample_manifest() {
  job::JobManifest m;
  // The escapes put non-ASCII letters into the name, so the seed holds multi-byte text.
  m.jobName = "Order 1042 \u00e9t\u00e9";
  m.preset = sample_preset();
  job::Artwork a;
  a.id = "art-1";
  a.name = "logo.png";
  a.originalWPx = 1200;
  a.originalHPx = 800;
  a.dpiX = 300.0;
  a.dpiY = 300.0;
  // Follows from pixels and resolution: 1200 px at 300 dpi is 4 in, or 101600; 800 px is 2.667 in,
  // or 67733 after rounding down.
  a.physicalWUm = 101600;
  a.physicalHUm = 67733;
  a.transparentBoundsUm = job::RectUm{1000, 2000, 99000, 60000};
  a.hasAlpha = true;
  a.sourceHash = "9f86d081884c7d65";
  a.embeddedAssetPath = "assets/9f86d081884c7d65";
  m.artworks.push_back(a);
  job::Artwork v;
  v.id = "art-2";
  v.name = "flyer.pdf";
  v.sourceType = job::SourceType::Pdf;
  // A4 in micrometres. Being a vector page, this artwork sets no pixel size or dpi, unlike the one
  // above.
  v.physicalWUm = 210000;
  v.physicalHUm = 297000;
  v.sourceHash = "60303ae22b998861";
  v.sourcePage = 2;
  v.colorMode = job::ColorMode::Cmyk;
  v.isVector = true;
  v.pdfBleedUm = 3000;
  m.artworks.push_back(v);
  job::JobItem i;
  i.id = "item-1";
  i.artworkId = "art-1";
  i.quantity = 3;
  i.allowRotate = true;
  i.label = "front";
  i.customer = "ACME";
  m.items.push_back(i);
  job::JobItem e;
  e.id = "item-2";
  e.artworkId = "art-2";
  e.quantity = 1;
  // The explicit size goes with this mode; 100000 by 141000 nearly keeps the A4 proportion of
  // art-2.
  e.scaleMode = job::ScaleMode::Explicit;
  e.targetWUm = 100000;
  e.targetHUm = 141000;
  e.bleedUm = 2000;
  e.locked = true;
  m.items.push_back(e);
  job::NestResult n;
  // These records are filled by position, so the order of the values must follow the order of the
  // fields in the job records.
  n.placements.push_back({"pl-1", "item-1", 0, 0, 5000, 5000, 101600, 67733, 0, false});
  // The second copy is turned by 90 degrees, so its width and height are swapped. It starts at
  // 110000, while the first copy ends at 5000 + 101600 = 106600, which leaves 3400 between them,
  // more than the preset's gutter of 3000.
  n.placements.push_back({"pl-2", "item-1", 1, 0, 110000, 5000, 67733, 101600, 90, true});
  n.sheets.push_back({0, 600000, 420000, 13761000});
  n.wastePct = 37.25;
  // item-2 is the item without a placement; the error added next gives the same reason as an enum
  // value.
  n.unplacedItems.push_back({"item-2", 0, "larger than the sheet"});
  n.errors.push_back(job::NestError::PieceLargerThanSheet);
  n.groupBoundariesUm = {0, 210000};
  m.nest = n;
  m.strategy = job::Strategy::Balanced;
  m.align = job::Align::Center;
  return m;
}

// Two copies of item-1 that differ in index and in the last value, plus one piece of another item.
// The locked piece belongs to item-3, which is not among the instances.
job::NestInput sample_nest_input() {
  job::NestInput in;
  in.instances.push_back({"item-1", 0, 50000, 30000, true, 0});
  in.instances.push_back({"item-1", 1, 50000, 30000, true, 90});
  in.instances.push_back({"item-2", 0, 120000, 80000, false, 0});
  in.sheetWidthUm = 600000;
  in.sheetHeightUm = 400000;
  in.marginUm = 5000;
  in.marginTopUm = 10000;
  in.gutterUm = 3000;
  in.strategy = job::Strategy::Best30s;
  in.timeBudgetMs = 2000;
  in.locked.push_back({"pl-9", "item-3", 0, 0, 0, 0, 20000, 20000, 0, true});
  in.align = job::Align::Right;
  in.trimSegments = true;
  in.freeAngleStepDeg = 15;
  return in;
}

// The texts come from the same writers the application code offers, so running the tool again
// after a format change brings the seeds up to date without editing JSON by hand.
void write_json_seeds() {
  const job::JobManifest m = sample_manifest();
  put("fuzz_manifest", "sample.json", job::manifest_file_text(m));
  put("fuzz_manifest", "empty.json", job::manifest_file_text(job::JobManifest{}));
  // This writer can fail; the seed is then left out and the others are still written.
  if (auto reply = job::serialize_job_manifest(m)) put("fuzz_manifest", "compact.json", *reply);

  put("fuzz_nest_input", "sample.json", json::to_compact(sample_nest_input()));
  put("fuzz_nest_input", "pretty.json", json::to_pretty(sample_nest_input()));
  job::NestInput small;
  // The smallest useful input: one 1 mm square on a 10 mm wide sheet, with the other fields left
  // at their defaults.
  small.instances.push_back({"a", 0, 1000, 1000, false, 0});
  small.sheetWidthUm = 10000;
  put("fuzz_nest_input", "small.json", json::to_compact(small));

  put("fuzz_presets", "two.json", payloads::presets_to_pretty_json({sample_preset(), sheet_preset()}));
  put("fuzz_presets", "empty.json", payloads::presets_to_pretty_json({}));

  payloads::AppSettings s = payloads::default_settings();
  // Must be written before the assignments below, which change the same object for the filled
  // seed.
  put("fuzz_settings", "default.json", payloads::settings_to_pretty_json(s));
  s.language = "de";
  s.eulaAccepted = true;
  s.markupBp = 2500;
  s.shopName = "Druckerei M\u00fcller";
  s.ripDir = "/srv/rip/in";
  // The port and token match the Host and x-api-token lines in the request seeds.
  s.apiPort = 8787;
  s.apiToken = "t0k3n";
  s.webhookUrl = "https://example.invalid/hook";
  s.exportNamePattern = "{job}-{sheet}";
  put("fuzz_settings", "filled.json", payloads::settings_to_json(s));

  payloads::OrderBody body;
  body.lines.push_back({"/orders/1042/logo.png", 3, "ACME"});
  // No customer here, against a named one in the line above, so both states of the optional field
  // occur.
  body.lines.push_back({"/orders/1042/flyer.pdf", 1, std::nullopt});
  put("fuzz_order_body", "two.json", json::to_compact(body));
  put("fuzz_order_body", "pretty.json", json::to_pretty(body));
}

// ---- job files ------------------------------------------------------------------------------

void write_job_seeds() {
  // write_job_zip() writes to a path, so each archive goes through this temporary file and is read
  // back for put(). Both saves use the same path, one after the other.
  const fs::path tmp = fs::temp_directory_path() / "tq-make-seeds.zip";
  auto save = [&](std::string_view name, const job::JobManifest& m, const job::JobAssets& assets) {
    // A failed archive is reported and skipped; the remaining seeds are still produced.
    if (auto ok = job::write_job_zip(tmp, m, assets); !ok) {
      std::fprintf(stderr, "%s\n", job::job_file_error_message(ok.error()).c_str());
      return;
    }
    std::ifstream in(tmp, std::ios::binary);
    // The buffer iterator reads raw bytes, where a formatted one would skip whitespace and damage
    // the archive. The extra parentheses round the first argument stop the line from being parsed
    // as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    put("fuzz_job_zip", name, bytes);
  };
  job::JobAssets assets;
  // Keys must match the manifest: the raster asset uses the sourceHash of art-1 as it is, the
  // vector asset below puts "vec:" before that of art-2. The contents are only file signatures,
  // not complete images or documents.
  assets["9f86d081884c7d65"] = std::make_shared<const Bytes>(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  assets["vec:60303ae22b998861"] = std::make_shared<const Bytes>(Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '7'});
  save("sample.tqjob", sample_manifest(), assets);
  save("empty.tqjob", job::JobManifest{}, {});
  // The reading stream is local to the lambda, so it is closed by now. Removing a file that was
  // never written is not an error.
  fs::remove(tmp);
}

// ---- PDF ------------------------------------------------------------------------------------

using output::pdf::Array;
using output::pdf::Dict;
using output::pdf::name;
using output::pdf::real;

// Corner coordinates in points, in the order of a PDF rectangle: left, bottom, right, top.
Array box(double a, double b, double c, double d) { return Array{real(a), real(b), real(c), real(d)}; }
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A document with `pages` pages; `page_attrs` go on every page, `root_attrs` on the page tree.
Bytes source_pdf(int pages, Dict page_attrs, Dict root_attrs, bool deflate) {
  output::pdf::Document doc;
  // The pages need a Parent reference before the page tree can list them as Kids. Reserving the
  // number first breaks that circle; the tree itself is filled in after the loop.
  const output::pdf::Ref tree = doc.reserve();
  Dict image;
  image.set("Type", name("XObject")).set("Subtype", name("Image")).set("Width", 2).set("Height", 1);
  image.set("ColorSpace", name("DeviceRGB")).set("BitsPerComponent", 8);
  // Two pixels by one row at three 8-bit components need 2 * 1 * 3 = 6 bytes: one red and one blue
  // pixel. A change of Width or Height has to change this data too.
  const output::pdf::Ref img = doc.add(output::pdf::Stream{image, Bytes{255, 0, 0, 0, 0, 255}});
  Dict font;
  font.set("Type", name("Font")).set("Subtype", name("Type1")).set("BaseFont", name("Helvetica"));
  const output::pdf::Ref f = doc.add(font);
  Dict resources;
  // The names Im1 and F1 are the ones the page content calls with Do and Tf; rename them in both
  // places.
  resources.set("XObject", Dict{}.set("Im1", img)).set("Font", Dict{}.set("F1", f));
  Array kids;
  for (int p = 0; p < pages; ++p) {
    // Scales the unit image to 100 by 50 points at (10, 10) between q and Q, so the scaling does
    // not reach the text that follows.
    const Bytes content = text_bytes("q 100 0 0 50 10 10 cm /Im1 Do Q BT /F1 12 Tf 20 80 Td (Hi) Tj ET");
    Dict cd;
    Bytes data = content;
    // The Filter entry and the compressed data have to change together, or a reader would inflate
    // plain text or take deflated bytes for operators.
    if (deflate) {
      cd.set("Filter", name("FlateDecode"));
      data = output::flate_stream(content);
    }
    const output::pdf::Ref c = doc.add(output::pdf::Stream{cd, data});
    Dict page;
    page.set("Type", name("Page")).set("Parent", tree).set("Contents", Array{c}).set("Resources", resources);
    // Applied after the fixed keys, and in the same way on each page.
    for (const auto& [k, v] : page_attrs.entries) page.set(k, v);
    kids.push_back(doc.add(page));
  }
  Dict root;
  root.set("Type", name("Pages")).set("Kids", kids).set("Count", pages);
  // Attributes set on the tree reach the pages by inheritance, which is how the seed with a
  // MediaBox only on the root is made.
  for (const auto& [k, v] : root_attrs.entries) root.set(k, v);
  // Fills the number reserved at the start, now that the page references and their count are
  // known.
  doc.set(tree, root);
  doc.trailer.set("Root", doc.add(Dict{}.set("Type", name("Catalog")).set("Pages", tree)));
  auto bytes = output::pdf::save(doc);
  // A failed save gives an empty result, which put() writes as an empty file.
  return bytes ? *bytes : Bytes{};
}

// Three shapes of page: plain content with one box, compressed content with nested boxes and a
// rotation, and boxes split between page and tree.
void write_pdf_seeds() {
  put("fuzz_pdf", "plain.pdf", source_pdf(1, Dict{}.set("MediaBox", box(0, 0, 200, 100)), {}, false));
  put("fuzz_pdf", "boxes.pdf",
      source_pdf(1,
                 Dict{}
                     .set("MediaBox", box(0, 0, 612, 792))
                     .set("CropBox", box(9, 9, 603, 783))
                     .set("TrimBox", box(18, 18, 594, 774))
                     .set("Rotate", 90),
                 {}, true));
  // MediaBox and Rotate sit only on the page tree, so a reader has to follow Parent to find them.
  // A Rotate of -270 is the same turn as 90, which makes it a case for normalising negative
  // angles.
  put("fuzz_pdf", "inherited.pdf",
      source_pdf(2, Dict{}.set("TrimBox", box(5, 5, 95, 45)),
                 Dict{}.set("MediaBox", box(0, 0, 100, 50)).set("Rotate", -270), true));
}

// ---- JPEG -----------------------------------------------------------------------------------

Bytes segment(std::uint8_t marker, std::initializer_list<std::uint8_t> body) {
  // A JPEG segment length counts its own two bytes but not the marker, high byte first. The 14
  // bytes of app0 below give 16, written as 0x00 0x10.
  Bytes s{0xFF, marker, static_cast<std::uint8_t>((body.size() + 2) >> 8),
          static_cast<std::uint8_t>((body.size() + 2) & 0xFF)};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}
Bytes frame(std::uint8_t marker, std::uint16_t w, std::uint16_t h, std::uint8_t components) {
  // Height comes before width in a frame header, each high byte first: 640 by 480 is written as 1,
  // 0xE0, 2, 0x80.
  Bytes body{8, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w >> 8),
             static_cast<std::uint8_t>(w), components};
  // Three bytes per component, with ids counted from 1, so the body is 6 + 3 * components bytes:
  // 15 for three components, and a stored length of 17.
  for (std::uint8_t c = 1; c <= components; ++c) body.insert(body.end(), {c, 0x11, 0});
  Bytes s{0xFF, marker, static_cast<std::uint8_t>((body.size() + 2) >> 8), static_cast<std::uint8_t>(body.size() + 2)};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}
Bytes jpeg(std::initializer_list<Bytes> parts) {
  // Puts the start marker before the parts and a short fixed scan with the end marker after them.
  // The 0xFF 0x00 pair in the scan is a stuffed byte, not a marker. The scan is no encoder's
  // output; real_jpeg() makes the files meant for decoding.
  Bytes out{0xFF, 0xD8};
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  out.insert(out.end(), {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9});
  return out;
}

void write_jpeg_seeds() {
  const Bytes app0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0});
  const Bytes adobe = segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2});
  const Bytes dqt = segment(0xDB, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  const Bytes dht = segment(0xC4, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Bytes sos = segment(0xDA, {1, 1, 0, 0, 63, 0});
  put("fuzz_jpeg", "rgb.jpg", jpeg({app0, dqt, frame(0xC0, 640, 480, 3), dht, sos}));
  put("fuzz_jpeg", "cmyk-adobe.jpg", jpeg({adobe, dqt, frame(0xC2, 10, 20, 4), dht, sos}));
  // Only one component and no tables before the scan, so the frame follows the header segment
  // directly.
  put("fuzz_jpeg", "gray.jpg", jpeg({app0, frame(0xC1, 1, 1, 1), sos}));
  // A marker may be preceded by extra 0xFF fill bytes, and a restart marker has no length field. A
  // reader that skips it by length would lose its place before the frame.
  put("fuzz_jpeg", "fill-rst.jpg", jpeg({Bytes{0xFF, 0xFF, 0xD0}, frame(0xC0, 3, 2, 3), sos}));
}

// ---- TIFF -----------------------------------------------------------------------------------

Bytes tiff(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits, std::uint16_t compression,
           bool tiled, bool alpha = false) {
  // The lambda supplies the sample bytes from row and byte index. Values wrap at 256: in row 0 of
  // a strip image, byte 20 is 260 and becomes 4. The tiled pattern ignores the row.
  return tq::testing::tiff_bytes({photometric, samples, bits, 16, 4, compression, tiled, alpha},
                                 [tiled](std::uint32_t y, std::size_t i) {
                                   return static_cast<std::uint8_t>(tiled ? i * 7 : i * 13 + y);
                                 });
}

// The CMYK seeds vary one property at a time, compression, tiling, alpha or bit depth; the last
// two change the colour model.
void write_tiff_seeds() {
  put("fuzz_tiff", "cmyk-lzw.tif", tiff(PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_LZW, false));
  put("fuzz_tiff", "cmyk-raw.tif", tiff(PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_NONE, false));
  put("fuzz_tiff", "cmyk-deflate-tiled.tif", tiff(PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_ADOBE_DEFLATE, true));
  put("fuzz_tiff", "cmyk-packbits.tif", tiff(PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_PACKBITS, false));
  // Five samples: the four inks and one alpha channel, so the count and the alpha flag must agree.
  put("fuzz_tiff", "cmyka.tif", tiff(PHOTOMETRIC_SEPARATED, 5, 8, COMPRESSION_LZW, false, true));
  put("fuzz_tiff", "cmyk16.tif", tiff(PHOTOMETRIC_SEPARATED, 4, 16, COMPRESSION_NONE, false));
  put("fuzz_tiff", "rgb.tif", tiff(PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, false));
  put("fuzz_tiff", "gray.tif", tiff(PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_NONE, false));
}

// ---- order-interface requests ---------------------------------------------------------------

void write_http_seeds() {
  // The first byte picks the size of the pieces the body is fed in.
  put("fuzz_http_request", "get.txt",
      std::string("\x07GET /status HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nx-api-token: t0k3n\r\n\r\n"));
  // Content-Length must equal the body, here 44 bytes; count again after editing the JSON. The
  // size byte stands directly before the request because P is not a hex digit; a method starting
  // with A to F would be swallowed by the escape.
  put("fuzz_http_request", "post.txt",
      std::string("\x03POST /order HTTP/1.1\r\nHost: localhost:8787\r\nContent-Type: application/json\r\n"
                  "Content-Length: 44\r\nExpect: 100-continue\r\n\r\n{\"lines\":[{\"path\":\"/orders/1042/logo.png\"}]}"));
  // Chunk sizes are hexadecimal: "a" announces the 10 bytes of {"lines":[ and "2" the closing ]}.
  // The extension after the size and the trailer after the zero chunk are parts a reader must step
  // over.
  put("fuzz_http_request", "chunked.txt",
      std::string("\x01POST /order HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "a;ext=1\r\n{\"lines\":[\r\n2\r\n]}\r\n0\r\nTrailer: x\r\n\r\n"));
}

// ---- file-set journals ----------------------------------------------------------------------

void write_journal_seeds() {
  using namespace std::string_view_literals;
  files::Journal set;
  // Each entry pairs the temporary name with the final one.
  set.files = {{".Order_1042_DTF_seg01_300.pdf.4242-00000000000000aa-0123456789abcdef.part", "Order_1042_DTF_seg01_300.pdf"},
               {".Order_1042_DTF_preview.png.4242-00000000000000aa-0123456789abcdef.part", "Order_1042_DTF_preview.png"}};
  // The identity holds five numbers; the form 2 text below carries four for its move.
  set.moves = {{"/srv/share/watch/processing/.station.1-00000000000000aa-00000000000000bb.part/logo_x3.png",
                "/srv/share/watch/done/logo_x3.png", files::FileIdentity{41, 10953010, 48213, 1766000000123456789, 1766000000000000001}}};
  put("fuzz_journal", "set.bin", files::journal_text(set));
  put("fuzz_journal", "empty.bin", files::journal_text(files::Journal{}));
  // The earlier forms: moves without the making (2), moves without any numbers (1).
  put("fuzz_journal", "form2.bin",
      "tessaran file set 2\nfile\0.a.pdf.1-00000000000000aa-0000000000000001.part\0a.pdf\0"
      "move\0/w/in.png\0/w/done/in.png\0" "41\0" "7\0" "1200\0" "1766000000123456789\0end\0"sv);
  // The sv suffix keeps the whole text, which a plain C string would end at the first zero byte.
  // The form 2 literal above is also split before its numbers, because "\0" followed directly by
  // 41 would be read as one octal escape.
  put("fuzz_journal", "form1.bin", "tessaran file set 1\nmove\0/w/in.png\0/w/done/in.png\0end\0"sv);
  // Cut off before its end: a set still being written.
  const std::string whole = files::journal_text(set);
  // The view points into the named string, which therefore has to live until put() returns.
  put("fuzz_journal", "cut.bin", std::string_view(whole).substr(0, whole.size() / 2));
}

// ---- artwork intake ---------------------------------------------------------------------

Bytes real_jpeg(int components, bool jfif, const Bytes& exif) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before the compressor is created, since creation can
  // already report errors through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer and zero size the library allocates the output itself and may replace it as
  // it grows; the caller owns the final buffer.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = components;
  // Must be set before jpeg_set_defaults(), which picks the colour space of the file from it.
  // Counts other than 1 and 4 are taken as RGB.
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  // The header flag and density come after jpeg_set_defaults(), which would overwrite them. Unit 1
  // is dots per inch; without the JFIF header the density is not stored.
  c.write_JFIF_header = jfif ? TRUE : FALSE;
  c.density_unit = 1;
  c.X_density = 300;
  c.Y_density = 300;
  jpeg_start_compress(&c, TRUE);
  if (!exif.empty()) {
    Bytes seg = {'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), exif.begin(), exif.end());
    // Extra markers are accepted only between the start of compression and the first scanline.
    jpeg_write_marker(&c, JPEG_APP0 + 1, seg.data(), static_cast<unsigned>(seg.size()));
  }
  // One row of eight pixels with a uniform value; the loop passes it until the library's own line
  // counter reaches the height.
  Bytes row(8 * static_cast<std::size_t>(components), 120);
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  // Copied only after finishing, when the pointer and size are final. Destroying the compressor
  // does not release this buffer, hence the separate free.
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// IFD0 with XResolution 300/1, YResolution 150/1 and ResolutionUnit 3, little-endian.
Bytes exif_ifd() {
  // Offsets count from the first byte: 8 for the header, 2 for the count, 3 * 12 for the entries
  // and 4 for the next-IFD link make 50, where the first fraction starts; the second is 8 bytes
  // on. Another entry would move both by 12. 300 is stored as 44 + 1 * 256.
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0,                 // header, 3 entries
          0x1A, 1, 5, 0, 1, 0, 0, 0, 50, 0, 0, 0,             // 282 RATIONAL at 50
          0x1B, 1, 5, 0, 1, 0, 0, 0, 58, 0, 0, 0,             // 283 RATIONAL at 58
          0x28, 1, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0,              // 296 SHORT 3
          0, 0, 0, 0,                                         // no next IFD
          44, 1, 0, 0, 1, 0, 0, 0, 150, 0, 0, 0, 1, 0, 0, 0};  // 300/1, 150/1
}

Bytes png_with_phys(std::uint32_t dpi) {
  image::RgbaImage img(4, 3);
  // Wraps at 256, so byte 29 is 261 and becomes 5; colour and alpha bytes vary from pixel to
  // pixel.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 9);
  auto png = output::encode_png(img, dpi, 1);
  return png ? *png : Bytes{};
}

void write_import_seeds() {
  // Header row, mixed line ends, an empty line, a line of spaces only, a zero quantity and an
  // empty customer.
  put("fuzz_order_csv", "semicolons.csv", "Path;Quantity;Customer\na.png;2;Club 12\r\n\n  \nb.svg;0;\n");
  // A comma inside quotes, doubled quotes, a signed number, a missing path, a surplus column, and
  // a quote left open at the end.
  put("fuzz_order_csv", "quoted.csv", "\"a, b.png\",+5,\"say \"\"hi\"\"\"\n,3\nc.tif,12000,x,y\n\"open,1\n");
  // The name is wrapped in a no-break space and an ideographic space, both UTF-8. 4294967296 is
  // 2^32, one more than 32 unsigned bits hold.
  put("fuzz_order_csv", "spaces.csv", "\xc2\xa0logo.png\xe3\x80\x80,4294967296\nprofile.png,abc\n");
  const Bytes exif = exif_ifd();
  // Exif data is a TIFF structure, so the same bytes serve alone here and inside the JPEG marker
  // of the next seed.
  put("fuzz_density", "exif.tif", exif);
  // Its two densities disagree: the JFIF header says 300 per inch, the Exif block 300 and 150 per
  // centimetre.
  put("fuzz_density", "exif.jpg", real_jpeg(3, true, exif));
  put("fuzz_density", "jfif.jpg", real_jpeg(1, true, {}));
  put("fuzz_density", "phys.png", png_with_phys(300));
  put("fuzz_image_decode", "rgba.png", png_with_phys(300));
  put("fuzz_image_decode", "rgb.jpg", real_jpeg(3, true, {}));
  // Written without a JFIF header, since JFIF covers only grey and YCbCr images.
  put("fuzz_image_decode", "cmyk.jpg", real_jpeg(4, false, {}));
  put("fuzz_image_decode", "gray.jpg", real_jpeg(1, true, {}));
  put("fuzz_image_decode", "cmyk.tif", tiff(PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_LZW, false));
  put("fuzz_image_decode", "rgba.tif", tiff(PHOTOMETRIC_RGB, 4, 8, COMPRESSION_NONE, false, true));
  put("fuzz_image_decode", "gray16.tif", tiff(PHOTOMETRIC_MINISBLACK, 1, 16, COMPRESSION_NONE, false));
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything is written, so a wrong call leaves no files behind.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_DIR\n");
    return 2;
  }
  g_root = argv[1];
  // These handlers are global to the process; with null ones libtiff prints nothing to stderr
  // while the TIFF seeds are made.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  // The writers do not depend on each other; they need only g_root.
  write_json_seeds();
  write_job_seeds();
  write_pdf_seeds();
  write_jpeg_seeds();
  write_tiff_seeds();
  write_import_seeds();
  write_http_seeds();
  write_journal_seeds();
  return 0;
}
