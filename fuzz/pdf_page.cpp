// A source PDF's bytes (customer artwork): the page boxes and bleed of page 1, and page 1 imported
// as a form XObject into a document that is then saved, as a sheet PDF would be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <tbb/global_control.h>

#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_import.hpp"

// One thread: each input runs alone and the same way every time, without waiting on a pool.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tq::output;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)read_pdf_page_boxes(bytes, 1);
  pdf::Document doc;
  if (auto form = import_pdf_page_xobject(doc, bytes, 1)) {
    if (!pdf::save(doc)) std::abort();
  } else if (doc.get(pdf::Ref{1, 0}) != nullptr) {
    std::abort();  // a failed import adds nothing
  }
  return 0;
}
