#include "app/shell/csp.hpp"

namespace tq::app {

std::string content_security_policy() {
  // Thumbnails come from "<origin>/asset?path=..." and commands travel over the window's
  // message handler or "<origin>/ipc/...", so no other origin or scheme is named. Scripts come
  // from the own origin alone; 'wasm-unsafe-eval' lets them compile WebAssembly (the PDF
  // renderer's decoders and colour management, themselves files of the own origin) and evaluates
  // no text: inline script and eval stay refused.
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; "
         "connect-src 'self'; "
         "worker-src 'self' blob:";
}

}  // namespace tq::app
