// quorvane-server: the reference service. See --help.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "options.hpp"
#include "service.hpp"
#include "transport.hpp"

// Exits with 2 on bad options, 0 after --help and 1 when the service or serve throws; otherwise it
// returns serve's own result.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // getenv returns null for an unset variable, and that null is passed on as it is.
  auto parsed = qv::parse_options(args, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (auto* err = std::get_if<qv::OptionError>(&parsed)) {
    std::cerr << "quorvane-server: " << err->message << "\n"
              << "Try 'quorvane-server --help'.\n";
    return 2;
  }
  const auto& opts = std::get<qv::Options>(parsed);
  if (opts.help) {
    std::cout << qv::usage_text();
    return 0;
  }
  try {
    qv::Service svc(opts.config);
    // The message prints the port that serve hands to the callback, not opts.port.
    return qv::serve(svc, opts.host, opts.port, [&](unsigned short port) {
      std::cout << "quorvane-server: listening on http://" << opts.host << ":" << port << " (data: "
                << opts.config.data_dir.string() << ")" << std::endl;
    });
  } catch (const std::exception& e) {
    std::cerr << "quorvane-server: " << e.what() << "\n";
    return 1;
  }
}
