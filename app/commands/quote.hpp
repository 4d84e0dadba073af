#pragma once
// The bodies of the quote commands: build the quote PDF from the request the front end assembled,
// then either write it where the operator chose (export_quote_pdf) or write the one preview file
// and hand it to the system's viewer (preview_quote_pdf). They know the request and the file
// system; the shell's opener (app/shell/opener.hpp in the program, a stand-in in tests) and the
// temporary folder come in as arguments.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/payloads/quote.hpp"

namespace tq::app {

/// Opens a file URI or URL with the system's default application without waiting for it; an
/// error is the opener's text.
using OpenWith = std::function<std::expected<void, std::string>(const std::string& uri)>;

/// The name of the preview file; two previews in a row replace the same file.
inline constexpr const char* kQuotePreviewName = "tessaran_quote_preview.pdf";

/// The quote's PDF bytes dated today (UTC), or "PDF write failed: {}".
std::expected<std::vector<std::uint8_t>, std::string> build_quote_pdf(const payloads::QuoteRequest& req);
/// The same, dated by the given time.
std::expected<std::vector<std::uint8_t>, std::string> build_quote_pdf(const payloads::QuoteRequest& req,
                                                                     std::chrono::system_clock::time_point now);

/// The folder the preview is written into: "tessaran-{uid}" below the temporary folder, created
/// with mode 0700 on first use. An existing one must be a real folder (not a link) of this user
/// that no one else can enter; otherwise the error says so.
std::expected<std::filesystem::path, std::string> quote_preview_folder(const std::filesystem::path& temp_dir);

/// Builds the quote, writes it over the preview file in the private preview folder (opened without
/// following links) and opens it with `open` as a file URI (`file_uri` of the shell's opener). Errors: the build's text, the system
/// error's text, or the opener's text.
std::expected<void, std::string> preview_quote_pdf(const payloads::QuoteRequest& req,
                                                   const std::filesystem::path& temp_dir, const OpenWith& open);

/// Builds the quote and writes it to the request's `path` (created or truncated); an empty path
/// fails like any path that cannot be written.
std::expected<void, std::string> export_quote_pdf(const payloads::QuoteRequest& req);

}  // namespace tq::app
