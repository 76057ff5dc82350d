#include "service_origin.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qv {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Expects an already-lowercased host: at most 253 characters, made of labels of 1 to 63 letters,
// digits and inner hyphens, with no empty label and no trailing dot.
bool is_reg_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-') return false;
    if (c == '-' && (label == 0 || i + 1 == host.size() || host[i + 1] == '.')) return false;
    if (++label > 63) return false;
  }
  return label != 0;
}

// A loose check: brackets, at least one colon, and only hex digits, colons and dots inside; the
// address's structure is not examined.
bool is_ipv6_literal(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  const auto inner = host.substr(1, host.size() - 2);
  return std::ranges::all_of(inner, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }) &&
         inner.find(':') != std::string_view::npos;
}

bool is_ipv4_loopback(std::string_view host) {
  // 127.0.0.0/8, written as four decimal octets.
  int parts = 0;
  int first = -1;
  std::size_t pos = 0;
  // Each part must be one to three decimal digits with a value up to 255. "127.1" has only two
  // parts and is refused, as is any form with an empty part.
  while (pos <= host.size()) {
    const auto dot = std::min(host.find('.', pos), host.size());
    const auto part = host.substr(pos, dot - pos);
    int value = -1;
    if (part.empty() || part.size() > 3) return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size() || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    pos = dot + 1;
    if (dot == host.size()) break;
  }
  return parts == 4 && first == 127;
}

}  // namespace

std::string ServiceOrigin::serialize() const {
  std::string out = scheme + "://" + host;
  if (port != 0) out += ":" + std::to_string(port);
  return out;
}

bool ServiceOrigin::is_loopback() const {
  return host == "localhost" || host == "[::1]" || is_ipv4_loopback(host);
}

Result<ServiceOrigin> parse_service_origin(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return Error{"service origin must have the form https://host[:port]"};
  ServiceOrigin origin;
  origin.scheme = lower(text.substr(0, sep));
  if (origin.scheme != "https" && origin.scheme != "http") return Error{"service origin must use https (or http on a loopback host)"};

  std::string_view authority = text.substr(sep + 3);
  if (authority.find_first_of("/?#") != std::string_view::npos) return Error{"service origin must be an origin alone, without path, query or fragment"};
  if (authority.find('@') != std::string_view::npos) return Error{"service origin must not carry user information"};

  std::string_view host = authority;
  std::string_view port;
  // The port colon is the last colon after any closing bracket, so "[::1]:8080" splits off 8080
  // while "[::1]" keeps its colons in the host.
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  origin.host = lower(host);
  if (!is_reg_name(origin.host) && !is_ipv6_literal(origin.host)) return Error{"service origin has no valid host name"};

  if (colon != std::string_view::npos && host.size() != authority.size()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
      return Error{"service origin has an invalid port"};
    const bool default_port = (origin.scheme == "https" && value == 443) || (origin.scheme == "http" && value == 80);
    origin.port = default_port ? 0 : static_cast<std::uint16_t>(value);
  }

  // The http check comes last, after host and port are known, because loopback is judged on the
  // parsed host.
  if (origin.scheme == "http" && !origin.is_loopback())
    return Error{"service origin must use https; http is accepted only for a loopback host (localhost, 127.0.0.0/8, [::1])"};
  return origin;
}

std::string origin_of(std::string_view address) {
  const auto sep = address.find("://");
  if (sep == std::string_view::npos) return {};
  const auto scheme = lower(address.substr(0, sep));
  if (scheme != "http" && scheme != "https") return {};
  auto rest = address.substr(sep + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string authority = lower(rest);
  if (authority.empty()) return {};
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    const auto port = authority.substr(colon + 1);
    if (port.empty() || (scheme == "https" && port == "443") || (scheme == "http" && port == "80")) authority.resize(colon);
  }
  return scheme + "://" + authority;
}

}  // namespace qv
