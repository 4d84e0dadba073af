#include "app/shell/csp.hpp"

namespace tq::app {

std::string content_security_policy() {
  // Thumbnails come from "<origin>/asset?path=..." and commands travel over the window's
  // message handler or "<origin>/ipc/...", so no other origin or scheme is named.
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; "
         "connect-src 'self'; "
         "worker-src 'self' blob:";
}

}  // namespace tq::app
