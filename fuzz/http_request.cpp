// Bytes from a client of the order interface: the request head (up to its blank line) through
// the head parser and the body framing, the bytes after it through the chunked decoder in pieces
// of every size the input's first byte picks. The decoder never gives more than its limit and
// never takes more bytes than it was fed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell/http/http_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tq::http;
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)has_bare_line_feed(bytes);
  std::string_view rest = bytes;
  if (const auto n = head_length(bytes)) {
    if (const auto head = parse_head(bytes.substr(0, *n))) {
      (void)head->find("host");
      (void)body_framing(*head);
    }
    rest = bytes.substr(*n);
  }
  constexpr std::size_t kLimit = 4096;
  ChunkedDecoder decoder(kLimit);
  std::string out;
  for (std::size_t i = 0; i < rest.size(); i += step) {
    const auto piece = rest.substr(i, step);
    std::size_t used = 0;
    const auto status = decoder.feed(piece, out, used);
    if (used > piece.size() || out.size() > kLimit) std::abort();
    if (status != ChunkedDecoder::Status::NeedMore) break;
  }
  return 0;
}
