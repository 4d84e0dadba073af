/*
 * Turns the raw bytes of one request into a method, target and header list, then into a decision
 * on how the body ends, and decodes that body when it is chunked. The order is head_length to find
 * where the head stops, parse_head on exactly that span, then body_framing on the result. The
 * parsing functions keep no state and stop at the first broken rule with a short reason.
 * ChunkedDecoder does keep state between calls, so a body may be cut at any byte; its trailer
 * lines go through the same header parser as the head.
 */
#include "app/shell/http/http_request.hpp"

#include <algorithm>
#include <limits>

namespace tq::http {
namespace {

constexpr std::string_view kCrlf = "\r\n";

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Visible ASCII, space, tab and the bytes above 0x7F (obsolete text, kept as it is).
bool is_value_char(char c) {
  // Where char is signed, bytes above 0x7F are negative and would fail the >= 0x20 test without
  // this conversion.
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}


std::expected<void, std::string> parse_request_line(std::string_view line, RequestHead& out) {
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::unexpected("malformed request line");
  const auto sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so a target holding a space is refused rather than cut short.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return std::unexpected("malformed request line");
  }
  const auto method = line.substr(0, sp1);
  const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto version = line.substr(sp2 + 1);
  if (!is_token(method)) return std::unexpected("malformed method");
  if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
    return std::unexpected("malformed request target");
  }
  if (version == "HTTP/1.1") {
    out.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    out.minor_version = 0;
  } else {
    return std::unexpected("unsupported protocol version");
  }
  out.method = std::string(method);
  out.target = std::string(target);
  return {};
}

std::expected<Header, std::string> parse_header_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::unexpected("malformed header field");
  const auto name = line.substr(0, colon);
  // The name runs right up to the colon, so "Host : x" fails here too: the space is no token
  // character.
  if (!is_token(name)) return std::unexpected("malformed header field");  // also folded lines
  const auto value = trim_ows(line.substr(colon + 1));
  if (!std::all_of(value.begin(), value.end(), is_value_char)) return std::unexpected("malformed header value");
  return Header{std::string(name), std::string(value)};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The view points into this head's own header strings, so it must not outlive the head or a change
// to its headers.
std::optional<std::string_view> RequestHead::find(std::string_view name) const {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::size_t> head_length(std::string_view bytes) {
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // The 4 counts the CRLF CRLF itself: for "GET / HTTP/1.1" and a blank line, the match is at 14
  // and the length is 18.
  return end + 4;
}

bool has_bare_line_feed(std::string_view bytes) {
  for (auto i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    if (i == 0 || bytes[i - 1] != '\r') return true;
  }
  return false;
}

std::expected<RequestHead, std::string> parse_head(std::string_view head) {
  if (head.size() > kMaxHeadBytes) return std::unexpected("request head too large");
  if (!head.ends_with("\r\n\r\n")) return std::unexpected("incomplete request head");
  head.remove_suffix(2);  // the blank line; every line below ends in CRLF
  RequestHead out;
  bool first = true;
  while (!head.empty()) {
    // Always found: what is left of the head ends in CRLF until it is empty, so eol + 2 never runs
    // past the end.
    const auto eol = head.find(kCrlf);
    const auto line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    // A lone CR or LF inside a line is not a line end of ours.
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::unexpected("malformed line end");
    if (first) {
      if (auto r = parse_request_line(line, out); !r) return std::unexpected(r.error());
      first = false;
      continue;
    }
    auto header = parse_header_line(line);
    if (!header) return std::unexpected(header.error());
    if (out.headers.size() == kMaxHeaders) return std::unexpected("too many header fields");
    out.headers.push_back(std::move(*header));
  }
  if (first) return std::unexpected("malformed request line");
  const auto hosts = std::count_if(out.headers.begin(), out.headers.end(),
                                   [](const Header& h) { return iequals(h.name, "host"); });
  if (hosts > 1) return std::unexpected("more than one Host field");
  return out;
}

std::expected<BodyFraming, std::string> body_framing(const RequestHead& head) {
  BodyFraming out;
  int lengths = 0;
  int encodings = 0;
  for (const Header& h : head.headers) {
    if (iequals(h.name, "content-length")) {
      ++lengths;
      if (h.value.empty() || !std::all_of(h.value.begin(), h.value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::unexpected("malformed Content-Length");
      }
      std::uint64_t n = 0;
      for (char c : h.value) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, so n never wraps to a small length. With n at
        // 1844674407370955161, a next digit 5 gives exactly the largest value, while 6 saturates.
        // Once saturated, n stays there whatever digits follow.
        n = n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                           : n * 10 + digit;
      }
      out.kind = BodyFraming::Kind::Length;
      out.length = n;
    } else if (iequals(h.name, "transfer-encoding")) {
      ++encodings;
      // The whole value must be the one word, so a list such as "gzip, chunked" is refused.
      if (!iequals(h.value, "chunked")) return std::unexpected("unsupported Transfer-Encoding");
      out.kind = BodyFraming::Kind::Chunked;
    } else if (iequals(h.name, "expect")) {
      out.expect_continue = iequals(h.value, "100-continue");
    }
  }
  // Repeated lengths are refused even when they agree. When both kinds of field are present,
  // out.kind holds whichever came last, so this check must stand before the return.
  if (lengths > 1 || encodings > 1 || (lengths > 0 && encodings > 0)) {
    return std::unexpected("conflicting body framing");
  }
  if (encodings > 0 && head.minor_version == 0) return std::unexpected("chunked body in HTTP/1.0");
  return out;
}

// Reads the hexadecimal size before any ';'. NeedMore means the line was accepted and the state
// moved on; a size of zero leads to the trailer instead of data.
ChunkedDecoder::Status ChunkedDecoder::size_line(std::string_view line) {
  const auto digits = line.substr(0, line.find(';'));
  if (digits.empty()) return Status::Malformed;
  std::uint64_t n = 0;
  for (char c : digits) {
    const int d = hex_digit(c);
    if (d < 0) return Status::Malformed;
    // Shifting by 4 would push set bits out of the top once n exceeds this bound.
    if (n > (std::numeric_limits<std::uint64_t>::max() >> 4)) return Status::TooLarge;
    n = (n << 4) | static_cast<std::uint64_t>(d);
  }
  remaining_ = n;
  state_ = n == 0 ? State::Trailer : State::Data;
  return Status::NeedMore;
}

// One feed of "4", CRLF, "Wiki", CRLF, "0", CRLF, CRLF passes through Size, Data, DataEnd, Size
// and Trailer to Done, with used at 14. Bytes after that end are not consumed. `out` must hold
// just the decoded bytes not yet reported through taken(), because the limit is measured on the
// two together.
ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view bytes, std::string& out, std::size_t& used) {
  // The longest size line or trailer line taken; chunk sizes fit in far fewer bytes.
  constexpr std::size_t kMaxLine = 4096;
  used = 0;
  while (used < bytes.size()) {
    const std::string_view rest = bytes.substr(used);
    switch (state_) {
      case State::Data: {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
        // Checked before the append, so a piece that would pass the limit adds nothing. With a
        // limit of 10, 6 bytes taken and 2 in `out`, 3 more make 11 and are refused.
        if (taken_ + out.size() + take > limit_) return Status::TooLarge;
        out.append(rest.substr(0, take));
        used += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::DataEnd;
        break;
      }
      case State::Size:
      case State::DataEnd:
      case State::Trailer: {
        const auto eol = rest.find('\n');
        // The line collects across calls, so even its CR and LF may arrive in different pieces.
        line_.append(rest.substr(0, eol == std::string_view::npos ? rest.size() : eol + 1));
        used += eol == std::string_view::npos ? rest.size() : eol + 1;
        if (line_.size() > kMaxLine) return Status::Malformed;
        if (eol == std::string_view::npos) break;
        if (line_.size() < 2 || line_[line_.size() - 2] != '\r') return Status::Malformed;
        const std::string line = line_.substr(0, line_.size() - 2);
        line_.clear();
        if (line.find('\r') != std::string::npos) return Status::Malformed;
        if (state_ == State::DataEnd) {
          // The data must be followed directly by CRLF; a chunk longer than its declared size
          // shows up here as a non-empty line.
          if (!line.empty()) return Status::Malformed;
          state_ = State::Size;
        } else if (state_ == State::Size) {
          const Status s = size_line(line);
          if (s != Status::NeedMore) return s;
          if (taken_ + out.size() + remaining_ > limit_ && remaining_ > 0) return Status::TooLarge;
        } else if (line.empty()) {
          state_ = State::Done;
          // Trailer fields are checked for form and dropped; the empty line after them ends the
          // body.
          return Status::Done;
        } else if (auto h = parse_header_line(line); !h) {
          return Status::Malformed;
        }
        break;
      }
      case State::Done:
        return Status::Done;
    }
  }
  return state_ == State::Done ? Status::Done : Status::NeedMore;
}

}  // namespace tq::http
