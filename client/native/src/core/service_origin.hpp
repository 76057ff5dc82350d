#pragma once
// The service origin the window opens is fixed at build time. It has to be
// https because the client derives its socket scheme and REST addresses from
// the page's own origin; plain http is tolerated on a loopback host so that a
// developer machine or a test can run the reference service locally.

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace qv {

struct ServiceOrigin {
  std::string scheme;  // "https" or "http"
  std::string host;    // lower case; IPv6 literals keep their brackets
  std::uint16_t port = 0;  // 0 when the origin names no port

  // "scheme://host[:port]", without a trailing slash.
  [[nodiscard]] std::string serialize() const;
  [[nodiscard]] bool is_loopback() const;
};

[[nodiscard]] Result<ServiceOrigin> parse_service_origin(std::string_view text);

// The origin of an arbitrary absolute address ("https://a.b:8443/x?y" gives
// "https://a.b:8443"), default ports dropped; empty when the address has no
// host-based origin (about:blank, data:, custom schemes without authority).
[[nodiscard]] std::string origin_of(std::string_view address);

}  // namespace qv
