#pragma once
// The platform opener: hands a URI (a web address, a mail address, a file) to the desktop's
// default handler. The handler program ("gio open", else "xdg-open") is started directly with an
// argument vector, never through a shell, so nothing in the URI can change what runs.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tq::app {

/// "file://" and the absolute path, every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

/// Opens `uri` with the default handler and waits for the handler program to finish. The URI must
/// start with a scheme ("https:", "file:", ...). The error is the system's or the handler's text.
std::expected<void, std::string> open_uri(std::string_view uri);

}  // namespace tq::app
