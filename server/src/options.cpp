/*
 * Turns the argument list into an Options value, or into the first OptionError met, without
 * reading the environment itself: the caller passes the two environment values in. parse_options
 * walks the arguments left to right, starts from the defaults in Options and Config, and lets each
 * option take the next argument as its value. Numeric values go through number(), and the data
 * directory falls back to the environment values only after the loop. usage_text() returns the
 * help text that describes the same options.
 */
#include "options.hpp"

#include <charconv>

namespace qv {

namespace {

// Accepts only a string that from_chars consumes entirely and whose value lies in [min, max];
// "80x", "" and "+80" are refused.
std::optional<long long> number(std::string_view s, long long min, long long max) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return std::nullopt;
  return v;
}

}  // namespace

std::string usage_text() {
  return R"(Usage: quorvane-server [OPTIONS]

Serves the Quorvane client documents at the origin root, the REST API under
/api and the real-time WebSocket at /ws, with its data in SQLite.

Options:
  --listen HOST:PORT      address to listen on (default 127.0.0.1:8080;
                          PORT 0 picks a free port)
  --data DIR              data directory: database and uploaded files
                          (default $XDG_DATA_HOME/quorvane-server, else
                          ~/.local/share/quorvane-server)
  --admin NAME            make the account NAME a service administrator
                          (repeatable)
  --client DIR            folder of the client documents (default: the
                          source tree's client/dis)
  --max-upload-mb N       largest uploaded file in MiB (default 10)
  --max-frame-kb N        largest WebSocket message in KiB (default 64)
  --login-rate N          login attempts allowed per client address and
                          minute (default 30)
  --sync full|normal      SQLite synchronous mode (default full: a message
                          acknowledged to a room survives power loss;
                          normal survives a killed process only)
  --password-hash-cost interactive|minimum
                          argon2id cost (default interactive; minimum is
                          for tests and benchmarks only)
  --help                  show this text and exit
)";
}

std::variant<Options, OptionError> parse_options(const std::vector<std::string>& args, const char* xdg_data_home,
                                                 const char* home) {
  Options o;
  o.config.client_dir = QV_CLIENT_DIR;
  bool data_set = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the current option and advances i past it, so the loop never reads
    // a value as an option.
    auto value = [&](std::string& out) -> std::optional<OptionError> {
      if (i + 1 >= args.size()) return OptionError{"option " + a + " needs a value"};
      out = args[++i];
      return std::nullopt;
    };
    std::string v;
    // --help only sets a flag, and parsing goes on, so an error later in the list is still
    // returned.
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--listen") {
      if (auto e = value(v)) return *e;
      // The last colon separates the port, so "[::1]:8080" gives host "[::1]" and port 8080; a
      // colon at index 0 means an empty host and is refused.
      auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0) return OptionError{"--listen expects HOST:PORT, got '" + v + "'"};
      std::string host = v.substr(0, colon);
      // Brackets around an IPv6 host are removed, so "[::1]" is stored as "::1".
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      // Port 0 is accepted.
      auto port = number(std::string_view(v).substr(colon + 1), 0, 65535);
      if (!port) return OptionError{"--listen: invalid port in '" + v + "'"};
      o.host = host;
      o.port = static_cast<unsigned short>(*port);
    } else if (a == "--data") {
      if (auto e = value(v)) return *e;
      if (v.empty()) return OptionError{"--data needs a directory"};
      o.config.data_dir = v;
      data_set = true;
    } else if (a == "--admin") {
      if (auto e = value(v)) return *e;
      if (v.empty()) return OptionError{"--admin needs an account name"};
      // Each --admin adds one more name, while every other option keeps only its last value.
      o.config.admins.push_back(v);
    } else if (a == "--client") {
      if (auto e = value(v)) return *e;
      o.config.client_dir = v;
    } else if (a == "--max-upload-mb") {
      if (auto e = value(v)) return *e;
      auto n = number(v, 1, 1024);
      if (!n) return OptionError{"--max-upload-mb expects a number from 1 to 1024"};
      // The count is widened to size_t before the multiplication, so 10 becomes 10 × 1024 × 1024 =
      // 10485760 bytes.
      o.config.max_upload_bytes = static_cast<std::size_t>(*n) * 1024 * 1024;
    } else if (a == "--max-frame-kb") {
      if (auto e = value(v)) return *e;
      auto n = number(v, 1, 1024);
      if (!n) return OptionError{"--max-frame-kb expects a number from 1 to 1024"};
      o.config.max_frame_bytes = static_cast<std::size_t>(*n) * 1024;
    } else if (a == "--login-rate") {
      if (auto e = value(v)) return *e;
      auto n = number(v, 1, 1000000);
      if (!n) return OptionError{"--login-rate expects a positive number"};
      o.config.login_attempts_per_minute = static_cast<int>(*n);
    } else if (a == "--sync") {
      if (auto e = value(v)) return *e;
      if (v == "full") o.config.sync = db::Sync::Full;
      else if (v == "normal") o.config.sync = db::Sync::Normal;
      else return OptionError{"--sync expects full or normal"};
    } else if (a == "--password-hash-cost") {
      if (auto e = value(v)) return *e;
      if (v == "interactive") o.config.hash_cost = auth::Cost::Interactive;
      else if (v == "minimum") o.config.hash_cost = auth::Cost::Minimum;
      else return OptionError{"--password-hash-cost expects interactive or minimum"};
    } else {
      return OptionError{"unknown option '" + a + "'"};
    }
  }
  // The environment default applies only when no --data was given; an empty variable counts as
  // unset.
  if (!data_set) {
    if (xdg_data_home && *xdg_data_home)
      o.config.data_dir = std::filesystem::path(xdg_data_home) / "quorvane-server";
    else if (home && *home)
      o.config.data_dir = std::filesystem::path(home) / ".local/share/quorvane-server";
    else
      return OptionError{"no --data given and neither XDG_DATA_HOME nor HOME is set"};
  }
  return o;
}

}  // namespace qv
