/*
 * Checks the import of raster files from name to finished artwork. Most tests write small
 * generated images to a temporary folder, import them by path, and compare either the error text
 * or the artwork record and its raster. The extension picks the file kind, the file's own
 * resolution is preferred to the caller's fallback, and transparent margins are cropped from the
 * raster while the artwork keeps the original pixel size. Damaged JPEGs, oversized images and
 * files listed more than once have tests of their own.
 */
#include "core/import/raster_file.hpp"

#include <gtest/gtest.h>

#include "core/import/png_files.hpp"
#include "core/raster_formats/raster_decode.hpp"
#include "import_fixtures.hpp"

namespace tq::import {
namespace {

using namespace testing;

// Folds success and failure into one string, so a table row can state its outcome in a single
// column and a mismatch prints the actual error.
std::string error_text(const std::expected<ImportedArtwork, ImportError>& r) {
  return r ? std::string("ok") : import_error_message(r.error());
}

TEST(FileKind, FromName) {
  // Only the last extension counts, with ASCII case ignored, so "a.png.pdf" is not a PNG. A name
  // that is nothing but ".png" has no extension, as in std::filesystem, and "dir.png/" ends in an
  // empty file name.
  const struct {
    const char* name;
    std::optional<FileKind> kind;
  } cases[] = {
      {"logo.png", FileKind::Png},   {"/a/LOGO.PNG", FileKind::Png},  {"x.JPG", FileKind::Jpeg},
      {"x.jpeg", FileKind::Jpeg},    {"x.tif", FileKind::Tiff},       {"x.TiFf", FileKind::Tiff},
      {"v.svg", FileKind::Svg},      {"v.svgz", std::nullopt},        {".png", std::nullopt},
      {"noext", std::nullopt},       {"photo.webp", std::nullopt},    {"..", std::nullopt},
      {"a.png.pdf", std::nullopt},   {"dir.png/", std::nullopt},      {"x.p\xc3\xb1g", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_kind_from_name(c.name), c.kind) << c.name;
}

// A table over small files: what each import answers.
TEST(ImportArtworkFile, Outcomes) {
  TempDir dir;
  const auto opaque = solid(40, 20, 10, 20, 30, 255);
  // A directory that states 72 per inch: tag 282 is the horizontal resolution and tag 296 with
  // value 2 sets the unit to inches. It differs from the 300 in the JFIF header beside it, so the
  // "exif.jpg" row shows that Exif wins.
  const Bytes exif72 = exif_tiff({{282, 5, 1, rational(72, 1)}, {296, 3, 1, short_value(2)}});
  // PNG resolutions are stored per metre, hence the uneven figures: 11811 × 0.0254 = 299.9994 and
  // 3937 × 0.0254 = 99.9998. A fallback of zero or below counts as none. A pHYs chunk or JFIF
  // header with unit 0 gives only a pixel ratio, so it supplies no resolution and a fallback may
  // step in. A grey TIFF is reported as Rgb, whereas a grey JPEG is reported as Gray.
  const struct {
    std::string name;
    Bytes bytes;
    std::optional<double> fallback;
    std::string result;  // "ok" or the error's message
    double dpi = 0;
    job::ColorMode mode = job::ColorMode::Rgb;
    job::SourceType type = job::SourceType::Png;
  } cases[] = {
      {"phys.png", png_bytes(opaque, Phys{11811, 11811, 1}), std::nullopt, "ok", 299.9994},
      {"LOGO.PNG", png_bytes(opaque, Phys{3937, 3937, 1}), std::nullopt, "ok", 99.9998},
      {"bare.png", png_bytes(opaque), std::nullopt, "no DPI metadata (40x20 px)"},
      {"bare-fb.png", png_bytes(opaque), 150.0, "ok", 150},
      {"bare-fb0.png", png_bytes(opaque), 0.0, "no DPI metadata (40x20 px)"},
      {"bare-fbneg.png", png_bytes(opaque), -300.0, "no DPI metadata (40x20 px)"},
      {"meta-wins.png", png_bytes(opaque, Phys{11811, 11811, 1}), 72.0, "ok", 299.9994},
      // A resolution of 0 in the file is the file's own: no fallback stands in for it.
      {"phys0-fb.png", png_bytes(opaque, Phys{0, 0, 1}), 200.0, "no DPI metadata (40x20 px)"},
      {"phys0x-fb.png", png_bytes(opaque, Phys{0, 11811, 1}), 200.0, "no DPI metadata (40x20 px)"},
      {"phys-unit0-fb.png", png_bytes(opaque, Phys{11811, 11811, 0}), 200.0, "ok", 200},
      {"phys0.png", png_bytes(opaque, Phys{0, 0, 1}), std::nullopt, "no DPI metadata (40x20 px)"},
      {"exif.jpg", jpeg_bytes(40, 20, 3, Jfif{1, 300, 300}, exif72), std::nullopt, "ok", 72, job::ColorMode::Rgb, job::SourceType::Jpg},
      {"jfif.jpeg", jpeg_bytes(40, 20, 3, Jfif{1, 300, 300}), std::nullopt, "ok", 300, job::ColorMode::Rgb, job::SourceType::Jpg},
      {"jfif0.jpg", jpeg_bytes(40, 20, 3, Jfif{0, 1, 1}), std::nullopt, "no DPI metadata (40x20 px)"},
      {"grey.jpg", jpeg_bytes(40, 20, 1, Jfif{1, 300, 300}), std::nullopt, "ok", 300, job::ColorMode::Gray, job::SourceType::Jpg},
      {"cmyk.jpg", jpeg_bytes(40, 20, 4, Jfif{1, 300, 300}), std::nullopt, "ok", 300, job::ColorMode::Cmyk, job::SourceType::Jpg},
      // JPEG data under a PNG name is decoded, but its resolution is sought in PNG chunks only.
      {"a.png", jpeg_bytes(40, 20, 3, Jfif{1, 300, 300}), std::nullopt, "no DPI metadata (40x20 px)"},
      {"a2.png", jpeg_bytes(40, 20, 3, Jfif{1, 300, 300}), 96.0, "ok", 96},
      {"grey.tif", tiff_bytes(PHOTOMETRIC_MINISBLACK, 1, 8, 40, 20, [](auto, auto, int) { return 90; }, 300.0f), std::nullopt, "ok", 300, job::ColorMode::Rgb, job::SourceType::Tiff},
      {"cmyk.tiff", tiff_bytes(PHOTOMETRIC_SEPARATED, 4, 8, 40, 20, [](auto, auto, int) { return 0; }, 300.0f), std::nullopt, "ok", 300, job::ColorMode::Cmyk, job::SourceType::Tiff},
      {"cmyk16.tif", tiff_bytes(PHOTOMETRIC_SEPARATED, 4, 16, 40, 20, [](auto, auto, int) { return 0; }, 300.0f), std::nullopt, "corrupt file: bad CMYK TIFF"},
      {"photo.webp", png_bytes(opaque), 300.0, "unsupported file type"},
      {"noext", png_bytes(opaque), 300.0, "unsupported file type"},
      {".png", png_bytes(opaque), 300.0, "unsupported file type"},
      {"text.png", Bytes{'h', 'e', 'l', 'l', 'o'}, 300.0, "corrupt file: the image format could not be recognised"},
  };
  for (const auto& c : cases) {
    const auto path = dir.write(c.name, c.bytes);
    const auto r = import_artwork_file(path, c.fallback);
    // Stops the whole table at the first wrong outcome, because the checks below read the artwork
    // and would have nothing to read after an unexpected error.
    ASSERT_EQ(error_text(r), c.result) << c.name;
    // Rows that expect an error are finished once their message has matched.
    if (!r) continue;
    const job::Artwork& a = r->artwork;
    EXPECT_NEAR(*a.dpiX, c.dpi, 1e-9) << c.name;
    EXPECT_NEAR(*a.dpiY, c.dpi, 1e-9) << c.name;
    EXPECT_EQ(a.colorMode, c.mode) << c.name;
    EXPECT_EQ(a.sourceType, c.type) << c.name;
    EXPECT_EQ(a.name, c.name);
    EXPECT_EQ(a.originalWPx, 40u);
    // The hash covers the file's bytes as written, not the decoded pixels, so the same picture
    // with another pHYs chunk hashes differently.
    EXPECT_EQ(a.sourceHash, content_hash(c.bytes));
    // The physical width follows from the resolution actually used: 40 pixels at 300 dpi are
    // 3386.67, so 3387 micrometres.
    EXPECT_EQ(a.physicalWUm, px_to_um(40, c.dpi));
    // Fields meant for vector, PDF or stored sources must stay unset for a plain raster import.
    EXPECT_FALSE(a.isVector || a.thumbPath || a.sourcePage || a.pdfBleedUm || a.embeddedAssetPath);
    EXPECT_EQ(r->raster->width, 40u);
    EXPECT_EQ(r->raster->height, 20u);
  }
}

// JPEG data that ends before the image does is refused, whether the file is cut or its scan;
// the decoder's milder warnings (extraneous bytes before a marker) leave a whole image that imports.
TEST(ImportArtworkFile, JpegCutShortIsRefused) {
  const Bytes photo = debian_photo();
  // Without the package the test fails rather than skips. The check also has to come before the
  // table, since the subtractions from photo.size() would wrap around on an empty photo.
  ASSERT_FALSE(photo.empty()) << "python-matplotlib-data is not installed";
  const Bytes made = jpeg_bytes(64, 48, 3, Jfif{1, 300, 300});
  const std::string cut = "corrupt file: the JPEG data ends before the image is complete (the file is cut short)";
  // The first n bytes; n must not exceed the size of b.
  const auto first = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };
  // Even losing just the two bytes of the end marker counts as cut short, although the scan data
  // before it is all there.
  const struct {
    const char* name;
    Bytes bytes;
    std::string result;
  } cases[] = {
      {"photo", photo, "ok"},
      {"first half of the photo", first(photo, photo.size() / 2), cut},
      {"photo without its last 200 bytes", first(photo, photo.size() - 200), cut},
      {"photo without its end marker", first(photo, photo.size() - 2), cut},
      {"photo with bytes before a marker", with_bytes_before_second_marker(photo), "ok"},
      {"made, cut inside the scan", cut_inside_scan(made), cut},
      {"made, with bytes before a marker", with_bytes_before_second_marker(made), "ok"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fallback of 300 rules out a missing resolution as the cause of failure, so only the
    // state of the JPEG data decides the result.
    EXPECT_EQ(error_text(import_artwork_file(dir.write("photo.jpg", c.bytes), 300.0)), c.result);
    // The standalone check must agree with the import on every case, or the two would disagree
    // about which files are whole.
    EXPECT_EQ(jpeg_decodes_whole(c.bytes), c.result == "ok");
  }
}

// Entries naming one file, by its path or by another name of it, share one decoded raster; a
// file that cannot be read gives its error to every entry that names it, the others are read.
TEST(ReadPngFilesOnce, OneRasterPerFile) {
  TempDir dir;
  // Only one pixel is opaque, yet the full 3 × 2 raster is expected back below: this reader does
  // not crop to the opaque bounds.
  image::RgbaImage a(3, 2);
  a.at(1, 1)[3] = 255;
  image::RgbaImage b(2, 5);
  const auto pa = dir.write("a.png", png_bytes(a));
  const auto pb = dir.write("b.png", png_bytes(b));
  // A hard link gives the same file a second path, so comparing path strings would not be enough
  // to spot the repeat.
  std::filesystem::create_hard_link(pa, dir.path() / "a-again.png");
  const auto gone = dir.path() / "gone.png";
  // Results come back one per entry and in the order asked: 0, 3 and 4 are the first file, 1 is
  // the second, 2 and 5 are the missing one.
  const auto got = read_png_files_once({pa, pb, gone, dir.path() / "a-again.png", pa, gone});
  ASSERT_EQ(got.size(), 6u);
  // Must hold before the dereferences below, which are undefined for a result that carries an
  // error.
  ASSERT_TRUE(got[0] && got[1] && got[3] && got[4]);
  EXPECT_EQ(**got[0], a);
  EXPECT_EQ(**got[1], b);
  // Compares addresses, not pixels: equal pixels would also pass if the file had been decoded
  // twice.
  EXPECT_EQ(got[0]->get(), got[3]->get());
  EXPECT_EQ(got[0]->get(), got[4]->get());
  ASSERT_FALSE(got[2]);
  ASSERT_FALSE(got[5]);
  // The batch reader must report a failure exactly as reading that one file alone does.
  EXPECT_EQ(got[2].error(), read_png_file(gone).error());
  EXPECT_EQ(got[5].error(), got[2].error());
}

TEST(ImportArtworkFile, MissingFileAndFolder) {
  TempDir dir;
  const auto missing = import_artwork_file(dir.path() / "gone.png", 300.0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(import_error_message(missing.error()), "corrupt file: file not found");
  // The folder's name ends in .png so that it gets past the extension check and is refused for
  // what it is.
  std::filesystem::create_directory(dir.path() / "folder.png");
  EXPECT_EQ(error_text(import_artwork_file(dir.path() / "folder.png", 300.0)),
            "corrupt file: " + (dir.path() / "folder.png").string() + ": not a regular file (a folder)");
}

TEST(ImportArtworkFile, AlphaAndBounds) {
  TempDir dir;
  // Alpha 255 everywhere: no alpha, no bounds.
  auto full = import_artwork_file(dir.write("full.png", png_bytes(solid(30, 30, 1, 2, 3, 255))), 100.0);
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->artwork.hasAlpha);
  // No bounds are recorded here or for the fully transparent image below; hasAlpha is what tells
  // the two cases apart.
  EXPECT_FALSE(full->artwork.transparentBoundsUm);
  // Fully transparent: alpha, no bounds, the whole raster.
  auto clear = import_artwork_file(dir.write("clear.png", png_bytes(solid(30, 20, 1, 2, 3, 0))), 100.0);
  ASSERT_TRUE(clear);
  EXPECT_TRUE(clear->artwork.hasAlpha);
  EXPECT_FALSE(clear->artwork.transparentBoundsUm);
  EXPECT_EQ(clear->raster->width, 30u);
  // 1000 × 1000 at 100 dpi, opaque in columns 100–199 and rows 300–349.
  auto img = solid(1000, 1000, 0, 0, 0, 0);
  for (std::uint32_t y = 300; y < 350; ++y)
    for (std::uint32_t x = 100; x < 200; ++x) img.at(x, y)[3] = 255;
  // Marks the top left opaque pixel, which must end up at (0, 0) of the cropped raster.
  img.at(100, 300)[0] = 77;
  auto cropped = import_artwork_file(dir.write("crop.png", png_bytes(img, Phys{3937, 3937, 1})), std::nullopt);
  ASSERT_TRUE(cropped);
  const auto& a = cropped->artwork;
  EXPECT_TRUE(a.hasAlpha);
  // The original size still describes the uncropped file; only the raster shrinks, to 100 × 50.
  EXPECT_EQ(a.originalWPx, 1000u);
  // 1000 × 25400 / 99.9998 = 254000.51, which rounds up to 254001.
  EXPECT_EQ(a.physicalWUm, 254001);  // 3937 per metre is 99.9998 dpi
  ASSERT_TRUE(a.transparentBoundsUm);
  // The same small deviation vanishes over 100 pixels: 25400.05 rounds to 25400.
  EXPECT_EQ(a.transparentBoundsUm->w, 25400);
  EXPECT_EQ(cropped->raster->width, 100u);
  EXPECT_EQ(cropped->raster->height, 50u);
  EXPECT_EQ(cropped->raster->at(0, 0)[0], 77);
  // The same with a fallback of exactly 100 dpi gives the round figures.
  auto exact = import_artwork_file(dir.write("crop-fb.png", png_bytes(img)), 100.0);
  ASSERT_TRUE(exact);
  // The bounds are placed within the original image: column 100 and row 300 at 254 micrometres per
  // pixel give 25400 and 76200, and 100 × 50 pixels give 25400 × 12700.
  EXPECT_EQ(exact->artwork.transparentBoundsUm, (job::RectUm{25400, 76200, 25400, 12700}));
  EXPECT_EQ(exact->artwork.physicalWUm, 254000);
}

TEST(ImportArtworkFile, JpegKeepsItsWholeRaster) {
  TempDir dir;
  auto r = import_artwork_file(dir.write("x.jpg", jpeg_bytes(16, 8, 3, Jfif{1, 300, 300})), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->artwork.hasAlpha);
  // JPEG stores no alpha, so the decoded RGBA raster must be filled in as opaque; this reads the
  // alpha byte of the first pixel.
  EXPECT_EQ(r->raster->pixels[3], 255);
}

TEST(ImportArtworkFile, HandsBackTheBytesItRead) {
  TempDir dir;
  const Bytes jpeg = jpeg_bytes(16, 8, 3, Jfif{1, 300, 300});
  const auto path = dir.write("x.jpg", jpeg);
  auto read = import_artwork_file_with_bytes(path, std::nullopt);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->bytes);
  // The bytes are the file as stored, not a new encoding of the raster.
  EXPECT_EQ(*read->bytes, jpeg);
  auto plain = import_artwork_file(path, std::nullopt);
  ASSERT_TRUE(plain);
  // The ids have to be made equal first, or the comparison of the whole records would always fail.
  read->imported.artwork.id = plain->artwork.id;  // a new id every import
  EXPECT_EQ(read->imported.artwork, plain->artwork);
  EXPECT_EQ(read->imported.raster->pixels, plain->raster->pixels);
  // Its failures are the plain import's.
  EXPECT_EQ(import_error_message(import_artwork_file_with_bytes(dir.path() / "gone.png", 300.0).error()),
            error_text(import_artwork_file(dir.path() / "gone.png", 300.0)));
  // This file does not exist either, yet the answer is about its type: the extension is judged
  // before the file is looked for.
  EXPECT_EQ(import_error_message(import_artwork_file_with_bytes(dir.path() / "a.webp", 300.0).error()),
            "unsupported file type");
}

TEST(ImportArtworkFile, TooLarge) {
  // A grey PNG header of 20000 × 12501 pixels: within the decoding budget (250 MB of grey) but
  // over the pixel limit, refused before decoding.
  auto img = solid(2, 2, 0, 0, 0, 255);
  Bytes png = png_bytes(img);
  // The first eight bytes are the big-endian width and height: 0x4E20 is 20000 and 0x30D5 is
  // 12501, together 250,020,000 pixels. The image data behind the header still belongs to the 2 ×
  // 2 picture, so the refusal has to come from the header alone.
  const Bytes ihdr = {0, 0, 0x4E, 0x20, 0, 0, 0x30, 0xD5, 8, 0, 0, 0, 0};  // colour type 0
  const Bytes chunk = output::png_chunk("IHDR", ihdr);
  // Overwrites the IHDR chunk in place after the 8-byte signature. Both chunks are 25 bytes long,
  // so the ones that follow keep their positions, and building it with png_chunk gives the new
  // values a matching checksum.
  std::copy(chunk.begin(), chunk.end(), png.begin() + 8);
  TempDir dir;
  EXPECT_EQ(error_text(import_artwork_file(dir.write("big.png", png), 300.0)), "image too large");
  // An RGBA header of 20000 × 20000 pixels (1.6 GB of samples) is over the decoding budget first:
  // the refusal names the file and the limit.
  const Bytes rgba = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 6, 0, 0, 0};
  const Bytes rgba_chunk = output::png_chunk("IHDR", rgba);
  // Replaces the header a second time in the same buffer; the rest of the file is unchanged.
  std::copy(rgba_chunk.begin(), rgba_chunk.end(), png.begin() + 8);
  const auto huge = dir.write("huge.png", png);
  EXPECT_EQ(error_text(import_artwork_file(huge, 300.0)),
            "corrupt file: " + huge.string() + ": image of 20000x20000 px exceeds the decoder's memory limit of 512 MiB");
}

TEST(RasterPixelWidth, ByExtension) {
  TempDir dir;
  const Bytes png = png_bytes(solid(1181, 2, 0, 0, 0, 255));
  // The name is only a label that selects the format to read, and the data comes from memory, so
  // no file of that name is needed.
  EXPECT_EQ(raster_pixel_width("a.png", png), 1181u);
  EXPECT_EQ(raster_pixel_width("a.jpg", jpeg_bytes(33, 2, 3, Jfif{})), 33u);
  EXPECT_EQ(raster_pixel_width("a.tif", tiff_bytes(PHOTOMETRIC_RGB, 3, 8, 7, 2, [](auto, auto, int) { return 0; })), 7u);
  // The extension is taken at its word: PNG data under a .jpg name yields no width, as do a vector
  // name and bytes too short to hold a header.
  EXPECT_FALSE(raster_pixel_width("a.jpg", png));  // mislabelled
  EXPECT_FALSE(raster_pixel_width("a.svg", png));
  EXPECT_FALSE(raster_pixel_width("a.png", Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace tq::import
