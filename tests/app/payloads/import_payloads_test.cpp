// The import, order and AI payloads: pages, the untagged fallback, the upscaler model, the
// order-API body read from text, and the written import results.
#include "app/payloads/import_payloads.hpp"

#include <gtest/gtest.h>

#include "tests/app/payloads/arg_reading.hpp"

namespace tq::payloads::testing {
namespace {

using Dpi = PhysicalFallback::Dpi;
using WidthMm = PhysicalFallback::WidthMm;

// One message covers each failure to match: when neither form fits, the reader does not say which
// value was wrong.
constexpr const char* kNoFallback = "data did not match any variant of untagged enum PhysicalFallback";

TEST(PhysicalFallback, TriedAsDpiThenWidth) {
  struct Case {
    const char* args;
    const char* result;
    std::optional<PhysicalFallback> expected;
  };
  // Dpi is tried first and wins when both keys are usable. A dpi of the wrong type does not end
  // the attempt: with "300" as text and widthMm 100 the width form is taken, while "300" alone
  // leaves nothing to match. Zero is read as given, and null or an absent key means no fallback,
  // not an error.
  const Case cases[] = {
      {R"({"fallback":{"dpi":300}})", "(read)", PhysicalFallback{Dpi{300.0}}},
      {R"({"fallback":{"dpi":0}})", "(read)", PhysicalFallback{Dpi{0.0}}},
      {R"({"fallback":{"widthMm":210.5}})", "(read)", PhysicalFallback{WidthMm{210.5}}},
      {R"({"fallback":{"dpi":300,"widthMm":100}})", "(read)", PhysicalFallback{Dpi{300.0}}},
      {R"({"fallback":{"dpi":"300","widthMm":100}})", "(read)", PhysicalFallback{WidthMm{100.0}}},
      {R"({"fallback":null})", "(read)", std::nullopt},
      {R"({"paths":[]})", "(read)", std::nullopt},
      {R"({"fallback":{"dpi":"300"}})", kNoFallback, std::nullopt},
      {R"({"fallback":{}})", kNoFallback, std::nullopt},
      {R"({"fallback":[300]})", kNoFallback, std::nullopt},
      {R"({"fallback":300})", kNoFallback, std::nullopt},
      {R"({"fallback":"300"})", kNoFallback, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<PhysicalFallback> got;
    const std::string text = read_args_text(physical_fallback_arg, "import_files", c.args, &got);
    // c.result is a const char*, so it is made a std::string to compare characters instead of
    // addresses. Rejected rows do not use expected.
    if (std::string(c.result) == "(read)") {
      EXPECT_EQ(text, "(read)") << c.args;
      EXPECT_EQ(got, c.expected) << c.args;
    } else {
      EXPECT_EQ(text, rejected("fallback", "import_files", c.result)) << c.args;
    }
  }
  // Untagged on the way out as well: the key alone tells the two forms apart, and the double is
  // written as 100.0.
  EXPECT_EQ(json::to_compact(PhysicalFallback{WidthMm{100.0}}), R"({"widthMm":100.0})");
}

TEST(UpscaleModel, OptionalArgument) {
  struct Case {
    const char* args;
    const char* reason;
    std::optional<UpscaleModel> expected;
  };
  // A null reason marks a row that must read. Names match by exact case, and the object form
  // {"art":null} means the same as "art" only while its content is null.
  const Case cases[] = {
      {R"({"model":null})", nullptr, std::nullopt},
      {R"({"id":"a"})", nullptr, std::nullopt},
      {R"({"model":"photo"})", nullptr, UpscaleModel::Photo},
      {R"({"model":{"art":null}})", nullptr, UpscaleModel::Art},
      {R"({"model":"Art"})", "unknown variant `Art`, expected `photo` or `art`", std::nullopt},
      {R"({"model":{"art":1}})", "invalid type: integer `1`, expected unit", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<UpscaleModel> got;
    const std::string text = read_args_text(upscale_model_arg, "ai_upscale", c.args, &got);
    if (c.reason == nullptr) {
      EXPECT_EQ(text, "(read)") << c.args;
      EXPECT_EQ(got, c.expected) << c.args;
    } else {
      EXPECT_EQ(text, rejected("model", "ai_upscale", c.reason)) << c.args;
    }
  }
  EXPECT_EQ(json::to_compact(UpscaleModel::Art), R"("art")");
}

TEST(PdfPage, PagesArgument) {
  std::vector<PdfPage> pages;
  // Whole numbers are accepted for the floating-point sizes, and one list may mix arrays with
  // objects whose keys are in another order.
  ASSERT_EQ(read_args_text(pdf_pages_arg, "hotfolder_process_pdf",
                           R"({"pages":[["iVBO",210,297],{"heightMm":297.5,"widthMm":210,"pngB64":"x"}]})", &pages),
            "(read)");
  EXPECT_EQ(pages, (std::vector<PdfPage>{{"iVBO", 210.0, 297.0}, {"x", 210.0, 297.5}}));

  struct Case {
    const char* args;
    const char* reason;
  };
  // Unlike fallback and model, pages is required, so an absent key gives the command-level message
  // of the last row. A fourth array element is refused even when the first three are good.
  const Case cases[] = {
      {R"({"pages":[{"pngB64":"x","widthMm":210}]})", "missing field `heightMm`"},
      {R"({"pages":[["x",210]]})", "invalid length 2, expected struct PdfPage with 3 elements"},
      {R"({"pages":[["x",210,297,1]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"pages":["x"]})", "invalid type: string \"x\", expected struct PdfPage"},
      {R"({"pages":[[1,210,297]]})", "invalid type: integer `1`, expected a string"},
      {R"({"pages":{}})", "invalid type: map, expected a sequence"},
      {R"({})", "command hotfolder_process_pdf missing required key pages"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_args_text(pdf_pages_arg, "hotfolder_process_pdf", c.args),
              rejected("pages", "hotfolder_process_pdf", c.reason))
        << c.args;
  }
}

TEST(OrderBody, ReadFromRequestBytes) {
  // What {"path":"a.png"} has to become: quantity defaults to 1 and customer to none.
  const OrderLine a{"a.png", 1, std::nullopt};
  struct Ok {
    const char* body;
    std::vector<OrderLine> lines;
  };
  // Defaults also let the array form stop early, so ["a.png"] is a complete line. An explicit
  // quantity of 0 is kept and not replaced by 1. The body may be an array too: its single element
  // is the list of lines, hence the double bracket in the last row.
  const Ok reads[] = {
      {R"({"lines":[{"path":"a.png"}]})", {a}},
      {R"({"lines":[["a.png"]]})", {a}},
      {R"({"lines":[["a.png",2,"Anna"],{"customer":null,"quantity":0,"path":"b"}],"note":{}})",
       {{"a.png", 2, "Anna"}, {"b", 0, std::nullopt}}},
      {"{\"lines\": []}\n\n", {}},
      {R"([[{"path":"a.png"}]])", {a}},
  };
  for (const Ok& c : reads) {
    auto got = order_body_from_json(c.body);
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().text();
    EXPECT_EQ(got->lines, c.lines) << c.body;
  }

  struct Bad {
    std::string body;
    const char* error;
  };
  // Errors from text end with a position: in the first row null fills columns 38 to 41 and the
  // error stands at its end. The default covers an absent quantity only, so null is refused. A
  // fourth array element is reported as trailing characters at column 27, where the argument
  // reader gives the array's length instead. In the depth row the object is level 1 and the
  // brackets start at column 6, so the 127th is level 128, at column 5 + 127 = 132.
  const Bad fails[] = {
      {R"({"lines":[{"path":"a.png","quantity":null}]})", "invalid type: null, expected u32 at line 1 column 41"},
      {R"({"lines":[{"path":"a.png","quantity":1.0}]})", "invalid type: floating point `1.0`, expected u32 at line 1 column 40"},
      {R"({"lines":[{"path":"a.png","quantity":-1}]})", "invalid value: integer `-1`, expected u32 at line 1 column 39"},
      {R"({"lines":[],"lines":[]})", "duplicate field `lines` at line 1 column 19"},
      {R"({"lines":[]}x)", "trailing characters at line 1 column 13"},
      {R"({"lines":[["a.png",2,null,0]]})", "trailing characters at line 1 column 27"},
      {R"({"lines":[[]]})", "invalid length 0, expected struct OrderLine with 3 elements at line 1 column 12"},
      {R"({"lines":[["a.png",]]})", "trailing comma at line 1 column 20"},
      {R"([])", "invalid length 0, expected struct OrderBody with 1 element at line 1 column 2"},
      {R"([[],[]])", "trailing characters at line 1 column 5"},
      {R"({"customers":[]})", "missing field `lines` at line 1 column 16"},
      {R"({"lines":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"("lines")", "invalid type: string \"lines\", expected struct OrderBody at line 1 column 7"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      // The body is the first level; the 128th fails, even inside a key that is skipped.
      {R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}", "recursion limit exceeded at line 1 column 132"},
  };
  for (const Bad& c : fails) {
    auto got = order_body_from_json(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().text(), c.error) << c.body;
  }

  // The "api-order" payload.
  EXPECT_EQ(json::to_compact(std::vector<OrderLine>{a, {"b.png", 3, "Bo"}}),
            R"([{"path":"a.png","quantity":1,"customer":null},{"path":"b.png","quantity":3,"customer":"Bo"}])");
}

job::Artwork sample_artwork() {
  job::Artwork a;
  a.id = "art-1";
  a.name = "logo.png";
  a.sourceType = job::SourceType::Png;
  a.originalWPx = 1200;
  a.originalHPx = 800;
  a.physicalWUm = 101600;
  a.physicalHUm = 67733;
  a.sourceHash = "abc";
  return a;
}

TEST(ImportOutcome, WrittenKindFirst) {
  const ImportOutcome needs{ImportOutcome::NeedsDpi{"C:/a.png", 1200, 800}};
  EXPECT_EQ(json::to_compact(needs), R"({"kind":"needsDpi","path":"C:/a.png","wPx":1200,"hPx":800})");
  const ImportOutcome failed{ImportOutcome::Error{"b.tif", "unsupported"}};
  EXPECT_EQ(json::to_compact(failed), R"({"kind":"error","path":"b.tif","message":"unsupported"})");
  const ImportOutcome ok{ImportOutcome::Ok{sample_artwork(), std::nullopt}};
  const std::string text = json::to_compact(ok);
  // rfind with position 0 can match only at the start, so this is a prefix check that does not
  // search the rest of the text.
  EXPECT_EQ(text.rfind(R"({"kind":"ok","artwork":{"id":"art-1","name":"logo.png",)", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 36), R"(},"path":null,"unprintedText":false})");
  const ImportOutcome text_ok{ImportOutcome::Ok{sample_artwork(), "t.svg", true}};
  EXPECT_TRUE(json::to_compact(text_ok).ends_with(R"(},"path":"t.svg","unprintedText":true})"));
  // an answer written without the flag reads as one without text
  auto older = json::from_text<ImportOutcome>(text.substr(0, text.size() - 23) + "}");
  // The 23 characters cut off are the flag with its comma and the closing brace, which is put
  // back. Only the flag is missing, and it has to read as false for the comparison with ok to
  // hold.
  ASSERT_TRUE(older.has_value()) << older.error().text();
  EXPECT_EQ(*older, ok);

  // Every kind reads back from what was written.
  for (const ImportOutcome& o : {needs, failed, ok, text_ok}) {
    auto back = json::from_text<ImportOutcome>(json::to_compact(o));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, o);
  }
  // Column 29 is the closing brace of the object, not the end of "skipped" in column 17, so the
  // position of this error does not point at the offending kind.
  auto unknown = json::from_text<ImportOutcome>(R"({"kind":"skipped","path":"x"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(),
            "unknown variant `skipped`, expected one of `ok`, `needsDpi`, `error` at line 1 column 29");

  // Row and outcome each carry a path, a.png and b.tif here, so the text shows that neither is
  // written in place of the other.
  const OrderImportRow row{"a.png", 4, "Anna", failed};
  EXPECT_EQ(json::to_compact(std::vector<OrderImportRow>{row}),
            R"([{"path":"a.png","quantity":4,"customer":"Anna","outcome":)"
            R"({"kind":"error","path":"b.tif","message":"unsupported"}}])");
}

}  // namespace
}  // namespace tq::payloads::testing
