#pragma once
// The failure of writing a PDF document (a sheet PDF, or a finished PDF given its cut layer).

#include <string>

namespace tq::output {

/// The failure of writing a PDF document: displayed as "PDF write failed: {}".
struct SheetPdfError {
  std::string text;
  std::string message() const { return "PDF write failed: " + text; }
};

}  // namespace tq::output
