// HTTP and WebSocket transport (the one file that includes Boost.Beast).
#pragma once

#include <functional>
#include <string>

#include "service.hpp"

namespace qv {

// Serves `svc` on host:port until SIGINT/SIGTERM. Calls on_listening with
// the bound port (useful with port 0). Returns the process exit status.
int serve(Service& svc, const std::string& host, unsigned short port,
          const std::function<void(unsigned short)>& on_listening);

}  // namespace qv
