#pragma once
// The request side of the loopback HTTP/1.1 servers: a strict parser of the request head
// (request line and header fields), the body framing it declares, and the decoder of chunked
// bodies. Works on bytes only; it knows nothing of sockets, routes or the application.
//
// Strict means: CRLF line ends only, a method made of token characters, a target of visible
// ASCII, "HTTP/1.1" or "HTTP/1.0", header names of token characters followed directly by ':',
// no folded lines, no control characters in values; one Host at most; Content-Length as plain
// digits given once; Transfer-Encoding only as "chunked" and never together with Content-Length.
// Anything else is a malformed request.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::http {

/// Longest request head read (request line, headers and the blank line).
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
/// Most header fields in one request.
inline constexpr std::size_t kMaxHeaders = 100;

struct Header {
  std::string name;   // as sent
  std::string value;  // without the white space around it
};

struct RequestHead {
  std::string method;  // as sent, case kept ("GET", "POST", "get" is another method)
  std::string target;  // the whole request target, query included
  int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
  std::vector<Header> headers;

  /// The value of the first header named `name` (ASCII case-insensitively), or none.
  std::optional<std::string_view> find(std::string_view name) const;
};

/// How the body that follows the head is delimited.
struct BodyFraming {
  enum class Kind { None, Length, Chunked };
  Kind kind = Kind::None;
  /// The declared length (Kind::Length); saturates at the largest value for endless digit runs.
  std::uint64_t length = 0;
  /// The client waits for "100 Continue" before it sends the body.
  bool expect_continue = false;
};

/// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);

/// The text without the spaces and tabs around it.
std::string_view trim_ows(std::string_view s);

/// The length of the head at the start of `bytes` (up to and including the blank line), or none
/// while the blank line has not arrived.
std::optional<std::size_t> head_length(std::string_view bytes);

/// A line feed without the carriage return before it: the head can only be malformed.
bool has_bare_line_feed(std::string_view bytes);

/// Parses a complete head (as measured by head_length). Failure: why the request is malformed.
std::expected<RequestHead, std::string> parse_head(std::string_view head);

/// The body framing the head declares. Failure: conflicting or malformed framing fields.
std::expected<BodyFraming, std::string> body_framing(const RequestHead& head);

/// Decodes a chunked body fed in pieces of any size; chunk extensions and trailer fields are
/// read and dropped. Decoded bytes are appended to the output until `limit` is passed, after
/// which the decoder reports the overflow.
class ChunkedDecoder {
 public:
  enum class Status { NeedMore, Done, TooLarge, Malformed };

  explicit ChunkedDecoder(std::size_t limit) : limit_(limit) {}

  /// Consumes `bytes` (all of them unless the status is Done, TooLarge or Malformed; `used` says
  /// how many), appending decoded data to `out`.
  Status feed(std::string_view bytes, std::string& out, std::size_t& used);
  /// `n` decoded bytes were taken out of the output (they still count towards the limit).
  void taken(std::size_t n) { taken_ += n; }

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done };
  Status size_line(std::string_view line);

  std::size_t limit_;
  std::size_t taken_ = 0;
  State state_ = State::Size;
  std::uint64_t remaining_ = 0;  // data bytes left in the current chunk
  std::string line_;             // the size or trailer line being gathered
};

}  // namespace tq::http
