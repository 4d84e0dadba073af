#pragma once
// The content-security policy of the page: everything from the application's own origin, inline
// styles, data and blob images, workers from its origin and blob URLs. The thumbnails (the asset
// route) and the command channel are served from that same origin by every transport, so 'self'
// stands for them. Sent with every file the page is served.

#include <string>

namespace tq::app {

std::string content_security_policy();

}  // namespace tq::app
