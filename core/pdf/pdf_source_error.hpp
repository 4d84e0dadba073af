#pragma once
// The failure of embedding one source (a page of a source PDF, a JPEG, a TIFF) in a sheet PDF.

#include <cstdint>
#include <string>
#include <variant>

#include <fmt/format.h>

namespace tq::output {

struct PdfSourceError {
  struct Encrypted {};
  struct BadPdf {
    std::string text;
  };
  struct NoSuchPage {
    std::uint32_t page = 0;
  };
  std::variant<Encrypted, BadPdf, NoSuchPage> kind;

  static PdfSourceError encrypted() { return {Encrypted{}}; }
  static PdfSourceError bad_pdf(std::string text) { return {BadPdf{std::move(text)}}; }
  static PdfSourceError no_such_page(std::uint32_t page) { return {NoSuchPage{page}}; }
};

/// "PDF is encrypted", "bad PDF: {}" or "no such page: {}".
inline std::string pdf_source_error_message(const PdfSourceError& e) {
  if (std::holds_alternative<PdfSourceError::Encrypted>(e.kind)) return "PDF is encrypted";
  if (const auto* b = std::get_if<PdfSourceError::BadPdf>(&e.kind)) return "bad PDF: " + b->text;
  return fmt::format("no such page: {}", std::get<PdfSourceError::NoSuchPage>(e.kind).page);
}

}  // namespace tq::output
