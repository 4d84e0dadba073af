// The window's rules that need no display: the thumbnail scope, the page's addresses, the file
// list of a drag, the dialog options and the application's description.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell/app_context.hpp"
#include "app/shell/asset_scope.hpp"
#include "app/shell/csp.hpp"
#include "app/shell/embedded_frontend.hpp"
#include "app/shell/window_messages.hpp"

namespace tq::app {
namespace {

namespace fs = std::filesystem;

// Exercises free functions that make the window's decisions, each by feeding in literal input and
// comparing the result, so nothing here opens a window. The fixture serves the path tests alone:
// it builds a real folder tree with links, since where a path ends up can only be judged against a
// file system. The navigation and external-target tests take their schemes from
// `build_app_context()`, so a change to that list changes what they check. The last tests read the
// front end compiled into the binary, and one compares it with the built files on disk.
class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart. The name repeats for each test
    // of one process, so the tree is cleared before it is built again.
    root = fs::temp_directory_path() / ("tq-scope-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(thumbs() / "a" / "b");
    fs::create_directories(root / "cache" / "thumbs-old");
    fs::create_directories(root / "outside");
    for (const fs::path& p : {thumbs() / "t.png", thumbs() / "a" / "b" / "deep.png", root / "outside" / "x.png",
                              root / "cache" / "thumbs-old" / "t.png"}) {
      // The content is no real image: these tests resolve paths and never decode a picture.
      std::ofstream(p) << "png";
    }
    // One link is the last part of a path and the other a folder in its middle. Both sit inside
    // the thumbnail folder and lead to an existing file outside it, so a check of the path's text
    // alone would let them through.
    fs::create_symlink(root / "outside" / "x.png", thumbs() / "escape.png");
    fs::create_symlink(root / "outside", thumbs() / "escape-dir");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path thumbs() const { return root / "cache" / "thumbs"; }
  fs::path root;
};

TEST_F(AssetScopeTest, OnlyRealPathsBelowTheThumbsFolderAreServed) {
  const auto t = thumbs().string();
  // An empty refusal means the path is served. NotFound is for a path that stays inside the folder
  // but names no file there; Outside is for the rest, the folder itself included. In `t +
  // "/../../outside/x.png"` the two steps up go from thumbs to cache to root, which gives the
  // existing root/outside/x.png, so it is refused for its place and not because it is missing.
  const struct {
    std::string asked;
    std::optional<AssetRefusal> refusal;
  } cases[] = {
      {t + "/t.png", std::nullopt},
      {t + "/a/b/deep.png", std::nullopt},
      {t + "/a/../t.png", std::nullopt},
      {t + "/missing.png", AssetRefusal::NotFound},
      {t + "/a", AssetRefusal::NotFound},  // a folder is no thumbnail
      {t, AssetRefusal::Outside},
      {(root / "outside" / "x.png").string(), AssetRefusal::Outside},
      {t + "/../../outside/x.png", AssetRefusal::Outside},
      {(root / "cache" / "thumbs-old" / "t.png").string(), AssetRefusal::Outside},  // a sibling with the prefix
      {t + "/escape.png", AssetRefusal::Outside},
      {t + "/escape-dir/x.png", AssetRefusal::Outside},
      {"cache/thumbs/t.png", AssetRefusal::Outside},  // relative
      {"", AssetRefusal::Outside},
  };
  for (const auto& c : cases) {
    const auto got = resolve_asset_path(c.asked, thumbs());
    if (c.refusal) {
      // An ASSERT, because `error()` may only be read when there is no value.
      ASSERT_FALSE(got.has_value()) << c.asked;
      EXPECT_EQ(got.error(), *c.refusal) << c.asked;
    } else {
      ASSERT_TRUE(got.has_value()) << c.asked;
      // Only the last part is compared, since the resolved path may be spelled differently from
      // the one asked for, as with `/a/../t.png`.
      EXPECT_EQ(got->filename(), fs::path(c.asked).filename()) << c.asked;
    }
  }
  // The file exists, but the scope folder does not, so nothing can lie below it. Which refusal
  // comes back is left open.
  EXPECT_FALSE(resolve_asset_path(t + "/t.png", root / "no-such-cache" / "thumbs").has_value());
}

TEST(QueryTest, ValuesArePercentDecodedAndMalformedEscapesRefused) {
  EXPECT_EQ(query_value("path=%2Ftmp%2Fa%20b.png", "path"), "/tmp/a b.png");
  // The first of two equal keys wins, and a plus sign stays a plus instead of becoming a space as
  // in form encoding.
  EXPECT_EQ(query_value("x=1&path=/a+b&path=/second", "path"), "/a+b");
  // A key has to match as a whole: `pathx` is passed over although it begins with `path`.
  EXPECT_EQ(query_value("pathx=1&path=%C3%A9", "path"), "\xC3\xA9");
  // A key without `=` is present with an empty value, which callers can tell from the absent key
  // on the next line.
  EXPECT_EQ(query_value("path", "path"), "");
  EXPECT_EQ(query_value("other=1", "path"), std::nullopt);
  // An escape cut short or with non-hex digits refuses the whole value; it is not passed on as
  // literal text.
  EXPECT_EQ(query_value("path=%2", "path"), std::nullopt);
  EXPECT_EQ(query_value("path=%zz", "path"), std::nullopt);
}

TEST(MimeTest, TypesFollowTheExtension) {
  EXPECT_EQ(mime_for_path("/index.html"), "text/html");
  EXPECT_EQ(mime_for_path("/assets/index-Cwgkk734.js"), "text/javascript");
  EXPECT_EQ(mime_for_path("/wasm/openjpeg.WASM"), "application/wasm");
  EXPECT_EQ(mime_for_path("/thumbs/AB.PNG"), "image/png");
  EXPECT_EQ(mime_for_path("/LICENSE"), "application/octet-stream");
  // The dot belongs to the folder, so only the last path segment may be searched for an extension.
  EXPECT_EQ(mime_for_path("/a.b/LICENSE"), "application/octet-stream");
}

// Of the nine lines four give a path. A comment, a blank line, another host, another scheme and a
// broken escape each drop only their own line, and the order of the rest is kept. Lines may end in
// CRLF, in LF alone or, for the last, in nothing.
TEST(UriListTest, LocalFilesOnlyDecodedInOrder) {
  const std::string list =
      "# dragged from the file manager\r\n"
      "file:///home/op/Artwork%20one.png\r\n"
      "file://localhost/srv/print/caf%C3%A9.svg\r\n"
      "file://otherhost/share/remote.png\r\n"
      "https://example.invalid/web.png\r\n"
      "file:/tmp/short-form.pdf\n"
      "file:///tmp/bad%zz.png\n"
      "\r\n"
      "file:///tmp/last.tiff";
  EXPECT_EQ(paths_of_uri_list(list), (std::vector<std::string>{"/home/op/Artwork one.png", "/srv/print/caf\xC3\xA9.svg",
                                                               "/tmp/short-form.pdf", "/tmp/last.tiff"}));
  EXPECT_TRUE(paths_of_uri_list("").empty());
}

TEST(DragEventTest, PayloadHasTypePathsAndPosition) {
  // Comparing the exact text fixes the key names and their order as well as the escaping of quotes
  // within a path.
  EXPECT_EQ(tq::json::to_compact(DragDropEvent{"drop", {"/a.png", "/b \"c\".svg"}, {12, 340}}),
            R"({"type":"drop","paths":["/a.png","/b \"c\".svg"],"position":{"x":12,"y":340}})");
}

TEST(NavigationTest, OnlyTheAppOriginLoadsAndFourSchemesGoOutside) {
  const std::vector<std::string> schemes = build_app_context().opener_schemes;
  // The scheme is matched without regard to case, but the host must match whole: `app.evil` and
  // `apple` begin with `app` and are still refused. Whatever is neither the app's own origin nor
  // of a listed scheme is refused, text that is no URI included.
  const struct {
    const char* uri;
    Navigation expected;
  } cases[] = {
      {"tessaran://app/", Navigation::Allow},
      {"tessaran://app", Navigation::Allow},
      {"TESSARAN://app/assets/x.js?v=1#top", Navigation::Allow},
      {"tessaran://app.evil/", Navigation::Refuse},
      {"tessaran://apple/", Navigation::Refuse},
      {"tessaran://other/", Navigation::Refuse},
      {"https://example.invalid/", Navigation::External},
      {"HTTP://example.invalid/", Navigation::External},
      {"mailto:shop@example.invalid", Navigation::External},
      {"tel:+39123", Navigation::External},
      {"file:///etc/passwd", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
      {"data:text/html,hi", Navigation::Refuse},
      {"about:blank", Navigation::Refuse},
      {"not a uri", Navigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri, schemes), c.expected) << c.uri;
}

TEST(ExternalTargetTest, AllowedUrlsAndExistingPathsOnly) {
  const std::vector<std::string> schemes = build_app_context().opener_schemes;
  // The space in the folder name makes the escaping show in a folder as well as in the file name.
  const fs::path dir = fs::temp_directory_path() / ("tq-open " + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "sheet 1.pdf") << "%PDF";
  EXPECT_EQ(external_target("https://example.invalid/docs", schemes), "https://example.invalid/docs");
  EXPECT_EQ(external_target((dir / "sheet 1.pdf").string(), schemes),
            "file://" + fs::temp_directory_path().string() + "/tq-open%20" + std::to_string(getpid()) + "/sheet%201.pdf");
  EXPECT_EQ(external_target((dir / "missing.pdf").string(), schemes), std::nullopt);
  EXPECT_EQ(external_target("relative/sheet.pdf", schemes), std::nullopt);
  // A local file is accepted as an absolute path only, not as a `file:` URL.
  EXPECT_EQ(external_target("file:///etc/passwd", schemes), std::nullopt);
  EXPECT_EQ(external_target("javascript:alert(1)", schemes), std::nullopt);
  fs::remove_all(dir);
}

TEST(DialogOptionsTest, EveryKeyMayBeLeftOutAndWrongFormsFail) {
  const auto none = tq::json::from_text<DialogOptions>("{}");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->multiple);
  EXPECT_TRUE(none->filters.empty());
  // The key `unknown` must not make the parse fail.
  const auto full = tq::json::from_text<DialogOptions>(
      R"({"title":"Import","filters":[{"name":"Presets","extensions":["tqpreset","json"]}],"multiple":true,)"
      R"("directory":false,"defaultPath":"/tmp","unknown":1})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->title, "Import");
  ASSERT_EQ(full->filters.size(), 1u);
  EXPECT_EQ(full->filters[0].extensions, (std::vector<std::string>{"tqpreset", "json"}));
  EXPECT_TRUE(full->multiple);
  // A value of the wrong type fails the whole parse instead of falling back to the default.
  EXPECT_FALSE(tq::json::from_text<DialogOptions>(R"({"multiple":"yes"})").has_value());
  EXPECT_EQ(dialog_kind("save"), DialogKind::Save);
  EXPECT_EQ(dialog_kind("Save"), std::nullopt);
}

TEST(AppContextTest, IdentityWindowAndPolicy) {
  const AppContext c = build_app_context();
  EXPECT_EQ(c.product_name, "Tessaran");
  EXPECT_EQ(c.version, "1.0.2");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Tessaran");
  EXPECT_EQ(c.window.width, 1400);
  EXPECT_EQ(c.window.height, 900);
  // The scope is held as a pattern with its variable not yet expanded.
  EXPECT_EQ(c.asset_scope, "$APPCACHE/thumbs/**");
  EXPECT_EQ(c.content_security_policy, content_security_policy());
  // Six directives in their order; scripts from the own origin, which may compile WebAssembly, and
  // no inline script and no evaluated text anywhere.
  const std::string csp(content_security_policy());
  std::size_t at = 0;
  for (const char* d : {"default-src 'self'", "script-src 'self' 'wasm-unsafe-eval';", "style-src 'self' 'unsafe-inline'",
                        "img-src 'self'", "connect-src 'self'", "worker-src 'self' blob:"}) {
    // Each search starts at the previous hit, so a directive that is present but out of order is
    // not found.
    const auto found = csp.find(d, at);
    ASSERT_NE(found, std::string::npos) << d;
    at = found;
  }
  // The opening quote matters: `'wasm-unsafe-eval'` contains `unsafe-eval'` but not
  // `'unsafe-eval'`, so the allowed keyword does not trip this check.
  EXPECT_EQ(csp.find("'unsafe-eval'"), std::string::npos);
  // The first hit must lie 17 characters after the start of `style-src`, the length of `style-src
  // 'self' `.
  EXPECT_EQ(csp.find("'unsafe-inline'"), csp.find("style-src") + std::string_view("style-src 'self' ").size());
  EXPECT_EQ(csp.find("unsafe-inline", csp.find("unsafe-inline") + 1), std::string::npos);  // styles only
  // The index is the fourth byte, alpha, of the pixel in row 16 and column 16, at four bytes a
  // pixel.
  EXPECT_EQ(c.icon_rgba[(16 * kIconSide + 16) * 4 + 3], 0xff);  // an opaque icon
}

TEST(EmbeddedFrontEndTest, TheBuiltPageIsInTheTableUnderTheRequestedPaths) {
  const auto index = find_embedded_file("/index.html");
  ASSERT_TRUE(index.has_value()) << "the front end is not embedded";
  EXPECT_EQ(index->mime, "text/html");
  const std::string html(index->bytes().begin(), index->bytes().end());
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
  for (const char* same : {"/", "", "index.html"}) {
    const auto f = find_embedded_file(same);
    ASSERT_TRUE(f.has_value()) << same;
    // Equal addresses show that the short forms lead to the same stored entry and not to a copy.
    EXPECT_EQ(f->bytes().data(), index->bytes().data()) << same;
  }
  const auto paths = embedded_file_paths();
  EXPECT_TRUE(std::ranges::is_sorted(paths));
  EXPECT_TRUE(std::ranges::any_of(paths, [](std::string_view p) { return p.starts_with("/assets/") && p.ends_with(".js"); }));
  for (std::string_view p : paths) {
    const auto f = find_embedded_file(p);
    ASSERT_TRUE(f.has_value()) << p;
    EXPECT_FALSE(f->bytes().empty()) << p;
  }
  // the PDF renderer's worker, its codecs in their plain script forms beside the WebAssembly ones,
  // its standard fonts, packed CMaps and CMYK profile
  EXPECT_TRUE(std::ranges::any_of(paths, [](std::string_view p) { return p.starts_with("/assets/pdf.worker") && p.ends_with(".mjs"); }));
  for (const char* codec : {"/pdfjs-codecs/openjpeg_nowasm_fallback.js", "/pdfjs-codecs/jbig2_nowasm_fallback.js",
                            "/pdfjs-codecs/openjpeg.wasm", "/pdfjs-codecs/jbig2.wasm", "/pdfjs-codecs/qcms_bg.wasm",
                            "/pdfjs-fonts/LiberationSans-Regular.ttf", "/pdfjs-fonts/FoxitSerif.pfb",
                            "/pdfjs-cmaps/UniJIS-UCS2-H.bcmap", "/pdfjs-iccs/CGATS001Compat-v2-micro.icc"}) {
    EXPECT_TRUE(find_embedded_file(codec).has_value()) << codec;
  }
  EXPECT_FALSE(find_embedded_file("/assets/missing.js").has_value());
  // The lookup does not strip a query, so it must be given the bare path.
  EXPECT_FALSE(find_embedded_file("/index.html?x=1").has_value());
}

TEST(EmbeddedFrontEndTest, ScriptsAreStoredCompressedAndDecompressOnceToTheBuiltFiles) {
  // The built files beside the build folder's table: each entry gives back exactly their bytes.
  const std::filesystem::path dist = TQ_FRONTEND_DIST;
  // Counts the files really compared; without it the test would pass when every built file was
  // missing and skipped.
  std::size_t compared = 0;
  for (std::string_view p : embedded_file_paths()) {
    const auto f = find_embedded_file(p);
    ASSERT_TRUE(f.has_value()) << p;
    if (p.ends_with(".js") || p.ends_with(".mjs") || p.ends_with(".css") || p == "/index.html") {
      EXPECT_FALSE(f->brotli.empty()) << p;
      EXPECT_FALSE(f->gzip.empty()) << p;
      EXPECT_LT(f->brotli.size(), f->bytes().size()) << p;
    }
    EXPECT_EQ(find_embedded_file(p)->bytes().data(), f->bytes().data()) << p;  // decompressed once
    // The listed paths start with a slash, and joining an absolute path would discard `dist`;
    // `relative_path()` takes the slash off.
    std::ifstream in(dist / std::filesystem::path(p).relative_path(), std::ios::binary);
    if (!in) continue;  // the build folder was cleaned since
    std::ostringstream read;
    read << in.rdbuf();
    const std::string built = std::move(read).str();
    // The cast is needed where char is signed: byte 0xC3 would be -61 on one side and 195 on the
    // other.
    EXPECT_TRUE(std::ranges::equal(built, f->bytes(), [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        << p;
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

// A hashed name lies directly in /assets/ and has a non-empty stem, a dash, exactly eight letters,
// digits, `_` or `-`, then an extension. The hash may itself hold a dash: in
// `pdf.worker-a-b_C123.mjs` it is `a-b_C123`, so splitting at the last dash would be wrong.
// `Cwgkk73` fails with seven characters.
TEST(EmbeddedFrontEndTest, HashedNamesAreTheBuildsAssets) {
  for (const char* yes : {"/assets/index-Cwgkk734.js", "/assets/vendor-C3b2B9g8.js", "/assets/index-GJt_PPWM.css",
                          "/assets/pdf.worker-a-b_C123.mjs", "/assets/logo-Bf9YmQXa.png"}) {
    EXPECT_TRUE(has_content_hash(yes)) << yes;
  }
  for (const char* no : {"/index.html", "/favicon.svg", "/pdfjs-codecs/openjpeg.wasm", "/assets/app.js",
                         "/assets/index-Cwgkk73.js", "/assets/index_Cwgkk734.js", "/assets/index-Cwgk!734.js",
                         "/assets/x/index-Cwgkk734.js", "/other/index-Cwgkk734.js", "/assets/-Cwgkk734.js",
                         "/assets/index-Cwgkk734"}) {
    EXPECT_FALSE(has_content_hash(no)) << no;
  }
}

}  // namespace
}  // namespace tq::app
