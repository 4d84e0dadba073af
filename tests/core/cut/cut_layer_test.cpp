/*
 * Checks the cut layer from its drawing operations up to a finished PDF. Paths become one stroked
 * content stream that refers to a spot colour space and an overprint graphics state by name; those
 * resources are added to the document, and the layer is appended to the page. The results are read
 * back through qpdf and rendered, so the layer is judged by other PDF readers as well as by the
 * code's own writer. The small PDFs used as input are built here with the same document model.
 */
#include "core/cut/cut_layer.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "tests/support/pdf_tools.hpp"

namespace tq::output {
namespace {

std::string text_of(const pdf::Content& ops) {
  const auto bytes = pdf::encode_content(ops);
  return std::string(bytes->begin(), bytes->end());
}

TEST(CutPathContent, StrokesClosedPathsInPageSpace) {
  // Without paths the state is still set up and an empty stroke issued, so the stream keeps its
  // shape and its q and Q stay balanced.
  EXPECT_EQ(text_of(cut_path_content({}, 100)), "q\n/GSCut gs\n/CSCut CS\n1 SCN\n0.75 w\nS\nQ");
  const std::vector<CutPath> paths{CutPath{{{25400, 0}, {50800, 25400}, {0, 25400}}}, CutPath{}};
  // 25400 µm is one inch or 72 pt, and y is flipped: (25400, 0) on a page 144 pt high becomes 72
  // 144. The empty path adds no operators, and a single S strokes all paths together.
  EXPECT_EQ(text_of(cut_path_content(paths, 144)),
            "q\n/GSCut gs\n/CSCut CS\n1 SCN\n0.75 w\n72 144 m\n144 72 l\n0 72 l\nh\nS\nQ");
}

TEST(CutPathContent, TextIsTheEncodedOperations) {
  // The direct text writer must match the generic encoder byte for byte. These cases reach number
  // formatting where the two could part: negative values, fractions of a point, large coordinates,
  // and paths of no, one or two points.
  const std::vector<std::vector<CutPath>> cases{
      {},
      {CutPath{}},
      {CutPath{{{25400, 0}}}},
      {CutPath{{{-1, 1}, {123457, 98765431}, {3, -250001}}}, CutPath{}, CutPath{{{7, 7}, {0, 0}}}},
      {CutPath{{{1, 2}, {400000000, 3}}}, CutPath{{{999999, 1000001}, {333333, 666667}, {5, 5}}}},
  };
  for (const double height : {100.0, 1190.55, 0.5}) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      EXPECT_EQ(cut_path_content_text(cases[k], height), text_of(cut_path_content(cases[k], height)))
          << "case " << k << ", height " << height;
    }
  }
}

TEST(CutSpotResources, ThreeObjectsInOrder) {
  pdf::Document doc;
  doc.add(pdf::Dict{});  // an earlier object: numbering goes on from it
  // The tint function takes number 2, the colour space 3 and the graphics state 4. The order
  // matters because the colour space refers to the function.
  const auto [cs, gs] = add_cut_spot_resources(doc, "Cut Contour");
  EXPECT_EQ(cs.number, 3u);
  EXPECT_EQ(gs.number, 4u);
  std::string out;
  ASSERT_TRUE(pdf::write_value(out, *doc.get(pdf::Ref{2, 0})).has_value());
  // Tint 0 maps to no ink and tint 1 to full magenta, linearly between them; this is what a viewer
  // without the spot ink shows.
  EXPECT_EQ(out, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>");
  out.clear();
  ASSERT_TRUE(pdf::write_value(out, *doc.get(cs)).has_value());
  // The space in the spot name is written as #20, since a bare space would end the name.
  EXPECT_EQ(out, "[/Separation /Cut#20Contour /DeviceCMYK 2 0 R]");
  out.clear();
  ASSERT_TRUE(pdf::write_value(out, *doc.get(gs)).has_value());
  EXPECT_EQ(out, "<< /Type /ExtGState /OP true /op true /OPM 1 >>");
}

/// A one-page PDF whose page is built by `page_entries` (Resources and Contents as wanted).
std::vector<std::uint8_t> one_page_pdf(bool own_resources, bool contents_array_ref) {
  pdf::Document doc;
  const pdf::Ref font = doc.add(pdf::Dict{{{"Type", pdf::name("Font")}, {"Subtype", pdf::name("Type1")},
                                           {"BaseFont", pdf::name("Helvetica")}}});
  // The text does not wrap itself in q and Q, so its colour and line width would carry over into
  // whatever is appended to the page.
  const std::string text = "BT /F1 24 Tf 10 10 Td (Hi) Tj ET 1 0 0 RG 5 w";  // leaves red stroke and a wide line
  const pdf::Ref content = doc.add(pdf::Stream{{}, std::vector<std::uint8_t>(text.begin(), text.end())});
  // An ExtGState dictionary is present but empty and ColorSpace is absent, so the layer has to
  // extend one entry and create the other.
  pdf::Dict resources{{{"Font", pdf::Dict{{{"F1", font}}}}, {"ExtGState", pdf::Dict{}}}};
  const pdf::Ref res = doc.add(resources);
  // The page names its parent and the parent lists the page, so the parent's number is reserved
  // first and its value set once the page exists.
  const pdf::Ref tree = doc.reserve();
  pdf::Dict page{{{"Type", pdf::name("Page")}, {"Parent", tree}, {"MediaBox", pdf::Array{0, 0, 200, 100}}}};
  page.set("Contents", contents_array_ref ? pdf::Value(doc.add(pdf::Array{content})) : pdf::Value(content));
  if (own_resources) page.set("Resources", res);
  const pdf::Ref p = doc.add(page);
  pdf::Dict pages{{{"Type", pdf::name("Pages")}, {"Kids", pdf::Array{p}}, {"Count", 1}}};
  // Without its own Resources the page inherits these from the page tree. A layer that simply gave
  // the page a new dictionary would hide the inherited font.
  if (!own_resources) pages.set("Resources", res);
  doc.set(tree, pages);
  doc.trailer.set("Root", doc.add(pdf::Dict{{{"Type", pdf::name("Catalog")}, {"Pages", tree}}}));
  return *pdf::save(doc);
}

// What the tests look at on the first page after a round trip through qpdf.
struct PageView {
  std::vector<std::string> contents;  // each content stream's data
  std::vector<std::string> resource_keys;
  bool has_font = false;
  bool cs_cut = false;
  bool gs_cut = false;
};

PageView inspect(const std::vector<std::uint8_t>& bytes) {
  QPDF q;
  // qpdf reads from this buffer without copying it, so the bytes have to outlive the QPDF object.
  q.processMemoryFile("out", reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
  PageView view;
  for (auto& stream : page.getKey("/Contents").getArrayAsVector()) {
    // Decoding the generalized filters gives plain operators whether or not the streams were
    // compressed.
    auto data = stream.getStreamData(qpdf_dl_generalized);
    view.contents.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  }
  auto resources = page.getKey("/Resources");
  for (const auto& key : resources.getKeys()) view.resource_keys.push_back(key);
  view.has_font = resources.getKey("/Font").getKey("/F1").isDictionary();
  auto cs = resources.getKey("/ColorSpace").getKey("/CSCut");
  view.cs_cut = cs.isArray() && cs.getArrayItem(0).getName() == "/Separation" &&
                cs.getArrayItem(1).getName() == "/CutContour";
  view.gs_cut = resources.getKey("/ExtGState").getKey("/GSCut").getKey("/OP").isBool();
  return view;
}

TEST(AddCutLayerToPdf, KeepsResourcesAndWrapsEarlierContent) {
  const std::vector<CutPath> paths{CutPath{{{10000, 10000}, {60000, 10000}, {60000, 30000}}}};
  for (const bool own : {true, false}) {
    for (const bool array_ref : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "own resources " << own << ", contents array ref " << array_ref);
      // 35278 µm is 100 pt, the height of the page in the MediaBox.
      const auto out = add_cut_layer_to_pdf(one_page_pdf(own, array_ref), 35278, "CutContour", paths);
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(output::testing::qpdf_check(*out), "");
      const PageView view = inspect(*out);
      // The earlier content sits between a lone q and a lone Q, and the layer comes last. An
      // indirect contents array is flattened into the new one, so both forms give four streams.
      ASSERT_EQ(view.contents.size(), 4u);
      EXPECT_EQ(view.contents[0], "q\n");
      EXPECT_NE(view.contents[1].find("(Hi) Tj"), std::string::npos);
      EXPECT_EQ(view.contents[2], "\nQ\n");
      EXPECT_EQ(view.contents[3].substr(0, 30), "q\n/GSCut gs\n/CSCut CS\n1 SCN\n0.");
      EXPECT_TRUE(view.has_font);
      EXPECT_TRUE(view.cs_cut);
      EXPECT_TRUE(view.gs_cut);
    }
  }
}

TEST(AddCutLayerToPdf, RendersTheLayerOverThePage) {
  // a closed square stroked 0.75 pt wide in the spot's magenta alternate
  const std::vector<CutPath> paths{CutPath{{{10000, 5000}, {60000, 5000}, {60000, 30000}, {10000, 30000}}}};
  const auto out = add_cut_layer_to_pdf(one_page_pdf(true, false), 35278, "CutContour", paths);
  ASSERT_TRUE(out.has_value());
  // At 72 dpi one pixel is one point, so positions in points can be used directly as pixel
  // positions.
  const auto page = output::testing::render_page(*out, 72);
  ASSERT_TRUE(page.has_value());
  // the left edge of the square at x = 10 mm (28 pt), halfway down it
  const std::uint8_t* p = page->at(28, 50);
  // poppler shows 100 % magenta as (236, 0, 140); the page's own red stroke colour does not leak in
  EXPECT_GT(p[0], 200);
  EXPECT_LT(p[1], 60);
  // Blue tells the spot's magenta from the page's pure red, which has no blue and would pass the
  // other two checks.
  EXPECT_GT(p[2], 100);
  EXPECT_EQ(page->at(38, 50)[1], 255);  // nor its 5 pt line width: 10 px beside the line is white
}

TEST(AddCutLayerToPdf, SpotNameWithDelimitersStaysOneName) {
  // Spaces, parentheses, the number sign and the slash all have a meaning in PDF syntax, so each
  // must be escaped inside the name.
  const auto out = add_cut_layer_to_pdf(one_page_pdf(true, false), 35278, "Cut (A) #1/x", {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(output::testing::qpdf_check(*out), "");
  QPDF q;
  q.processMemoryFile("out", reinterpret_cast<const char*>(out->data()), out->size());
  auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
  auto cs = page.getKey("/Resources").getKey("/ColorSpace").getKey("/CSCut");
  // An unescaped name would break into several tokens and change the number of entries. qpdf
  // returns the name decoded.
  EXPECT_EQ(cs.getArrayNItems(), 4);
  EXPECT_EQ(cs.getArrayItem(1).getName(), "/Cut (A) #1/x");
}

TEST(AddCutLayerToPdf, Failures) {
  const std::string junk = "not a pdf at all";
  // Input that cannot be parsed is reported with the same prefix as a failed write.
  const auto bad = add_cut_layer_to_pdf(std::vector<std::uint8_t>(junk.begin(), junk.end()), 1000, "C", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("PDF write failed: ", 0), 0u);

  // A well-formed document whose page tree is empty gets past parsing and fails because there is
  // no page to draw on.
  pdf::Document doc;
  const pdf::Ref tree = doc.add(pdf::Dict{{{"Type", pdf::name("Pages")}, {"Kids", pdf::Array{}}, {"Count", 0}}});
  doc.trailer.set("Root", doc.add(pdf::Dict{{{"Type", pdf::name("Catalog")}, {"Pages", tree}}}));
  const auto empty = add_cut_layer_to_pdf(*pdf::save(doc), 1000, "C", {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "PDF write failed: no pages");
}

}  // namespace
}  // namespace tq::output
