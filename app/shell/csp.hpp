#pragma once
// The content-security policy of the page: one text, sent with every file of the front end by
// every transport (the window's own scheme and the loopback HTTP transport). It knows nothing of
// either transport; both serve the page, its thumbnails and its command channel from one origin,
// so every directive names that origin as 'self'.

#include <string>

namespace tq::app {

/// The policy in its six directives: default, scripts (own origin, WebAssembly compilation, no
/// inline script, no evaluated text),
/// styles (inline allowed), images (also data: and blob:), connections, workers (also blob:).
std::string content_security_policy();

}  // namespace tq::app
