/*
 * Creates this platform's backend and runs the shell with the build-time origin, embedded assets
 * and window icon, returning its exit status.
 */
#include "core/embedded.hpp"
#include "core/shell.hpp"

#ifndef QV_SERVICE_ORIGIN
#error "QV_SERVICE_ORIGIN must name the service origin"
#endif

int main() {
  const auto backend = qv::platform::make_backend();
  return qv::run_shell(
      qv::ContextInputs{
          .service_origin = QV_SERVICE_ORIGIN,
          .assets = &QV_ASSET_TABLE(),
          .window_icon_png = qv::generated::window_icon_png(),
      },
      *backend);
}
