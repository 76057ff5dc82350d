// Command-line options of quorvane-server, parsed without side effects so
// the rules are unit-tested.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "service.hpp"

namespace qv {

struct Options {
  bool help = false;
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  Config config;
};

struct OptionError {
  std::string message;
};

// xdg_data_home and home may be null (unset environment variables).
std::variant<Options, OptionError> parse_options(const std::vector<std::string>& args, const char* xdg_data_home,
                                                 const char* home);
std::string usage_text();

}  // namespace qv
