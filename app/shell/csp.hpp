#pragma once
// The content-security policy of the page: everything from the application's own origin, inline
// styles, thumbnails from the asset route and data/blob images, connections to its own origin
// (the command channel included), workers from its origin and blob URLs. Sent with every file the
// page is served.

#include <string>

namespace tq::app {

std::string content_security_policy();

}  // namespace tq::app
