#include <gtest/gtest.h>

#include "core/service_origin.hpp"

namespace {

TEST(ServiceOrigin, AcceptsHttpsAndLoopbackHttp) {
  // Each pair is an input and its expected serialization; port 443 for https and port 80 for http
  // disappear, other ports stay.
  const std::pair<const char*, const char*> cases[] = {
      {"https://chat.example.eu", "https://chat.example.eu"},
      {"https://Chat.Example.EU:8443", "https://chat.example.eu:8443"},
      {"HTTPS://chat.example.eu:443", "https://chat.example.eu"},
      {"https://localhost", "https://localhost"},
      {"https://[2001:db8::1]:8443", "https://[2001:db8::1]:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.1.2.3", "http://127.1.2.3"},
      {"http://localhost:3000", "http://localhost:3000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
  };
  for (const auto& [text, serialized] : cases) {
    const auto origin = qv::parse_service_origin(text);
    ASSERT_TRUE(origin.ok()) << text << ": " << origin.error();
    EXPECT_EQ(origin.value().serialize(), serialized);
  }
}

TEST(ServiceOrigin, RejectsEverythingElse) {
  // Even a lone trailing slash is refused, so an accepted origin is exactly scheme, host and an
  // optional port.
  const char* cases[] = {
      "http://chat.example.eu",     // plain http off loopback
      "http://127.0.0.1.evil.eu",   // looks like loopback, is not
      "http://localhost.evil.eu",
      "http://128.0.0.1",
      "http://127.0.0.256",
      "http://127.0.0",
      "http://[::2]",
      "ws://chat.example.eu",
      "ftp://chat.example.eu",
      "chat.example.eu",
      "https://",
      "https://chat.example.eu/",
      "https://chat.example.eu/app",
      "https://chat.example.eu?x=1",
      "https://chat.example.eu#top",
      "https://user:pw@chat.example.eu",
      "https://chat.example.eu:0",
      "https://chat.example.eu:65536",
      "https://chat.example.eu:",
      "https://chat.example.eu:8a",
      "https://-chat.example.eu",
      "https://chat..example.eu",
      "https://chat_example.eu",
      "https://chat example.eu",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(qv::parse_service_origin(text).ok()) << text;
}

TEST(OriginOf, KeepsSchemeHostAndNonDefaultPort) {
  // Unlike parsing, origin_of accepts paths, queries, fragments and user info and simply drops
  // them.
  const std::pair<const char*, const char*> cases[] = {
      {"https://chat.example.eu/app?x#y", "https://chat.example.eu"},
      {"https://chat.example.eu:443/", "https://chat.example.eu"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"HTTP://LOCALHOST:3000", "http://localhost:3000"},
      {"https://user@chat.example.eu/", "https://chat.example.eu"},
      {"quorvane://app/index.html", ""},
      {"about:blank", ""},
      {"data:text/html,x", ""},
      {"", ""},
  };
  for (const auto& [address, origin] : cases) EXPECT_EQ(qv::origin_of(address), origin) << address;
}

}  // namespace
