/*
 * Tests the permission policy built for one service origin. Microphone, camera, screen, media
 * device info and notifications are granted only when the request's origin equals that origin
 * exactly, scheme and port included. Every requested kind must also be grantable. Also checks that
 * Permissions API names map to kinds case-sensitively, with unknown names becoming unknown, and
 * that a default policy denies everything.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/permissions.hpp"

namespace {

using P = qv::Permission;
using qv::Decision;

TEST(Permissions, MediaAndNotificationsForTheServiceOriginOnly) {
  const auto policy = qv::media_and_notification_policy("https://chat.example.eu");
  struct Case {
    const char* origin;
    std::vector<P> kinds;
    Decision decision;
  };
  // A request mixing a grantable kind with a denied one is denied as a whole, and an empty kind
  // list is denied, so a grant needs at least one kind.
  const Case cases[] = {
      {"https://chat.example.eu", {P::microphone}, Decision::grant},
      {"https://chat.example.eu", {P::camera}, Decision::grant},
      {"https://chat.example.eu", {P::microphone, P::camera}, Decision::grant},
      {"https://chat.example.eu", {P::screen}, Decision::grant},
      {"https://chat.example.eu", {P::media_device_info}, Decision::grant},
      {"https://chat.example.eu", {P::notifications}, Decision::grant},
      {"https://chat.example.eu", {P::geolocation}, Decision::deny},
      {"https://chat.example.eu", {P::pointer_lock}, Decision::deny},
      {"https://chat.example.eu", {P::clipboard_read}, Decision::deny},
      {"https://chat.example.eu", {P::media_key_system}, Decision::deny},
      {"https://chat.example.eu", {P::website_data_access}, Decision::deny},
      {"https://chat.example.eu", {P::unknown}, Decision::deny},
      {"https://chat.example.eu", {P::microphone, P::geolocation}, Decision::deny},
      {"https://chat.example.eu", {}, Decision::deny},
      {"https://chat.example.eu:8443", {P::microphone}, Decision::deny},
      {"http://chat.example.eu", {P::microphone}, Decision::deny},
      {"https://evil.example.eu", {P::microphone}, Decision::deny},
      {"https://evil.example.eu", {P::notifications}, Decision::deny},
      {"", {P::camera}, Decision::deny},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::decide_permission(policy, c.origin, c.kinds), c.decision) << c.origin;
}

TEST(Permissions, NamesOfThePermissionsApi) {
  // Both notifications and push map to the notifications kind, and display-capture maps to screen;
  // names differing only in case are unknown.
  const std::pair<const char*, P> cases[] = {
      {"microphone", P::microphone},   {"camera", P::camera},           {"display-capture", P::screen},
      {"notifications", P::notifications}, {"push", P::notifications},  {"geolocation", P::geolocation},
      {"clipboard-read", P::clipboard_read}, {"midi", P::unknown},       {"Microphone", P::unknown},
      {"", P::unknown},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(qv::permission_from_name(name), kind) << name;
}

TEST(Permissions, EmptyPolicyGrantsNothing) {
  // The request origin is empty too, so a policy that compared origins by plain string equality
  // would grant here; a deny is required.
  const qv::PermissionPolicy empty{};
  const std::vector<P> kinds{P::microphone};
  EXPECT_EQ(qv::decide_permission(empty, "", kinds), Decision::deny);
}

}  // namespace
