#include "app/shell/csp.hpp"

namespace tq::app {

std::string content_security_policy() {
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; "
         "connect-src 'self'; "
         "worker-src 'self' blob:";
}

}  // namespace tq::app
