/*
 * Maps Permissions API names to kinds and decides requests against a single-origin policy. A
 * request is granted only when it is non-empty, comes from exactly the granted origin string, and
 * asks only for kinds in the granted list.
 */
#include "permissions.hpp"

#include <algorithm>

namespace qv {

Permission permission_from_name(std::string_view name) {
  struct Name {
    std::string_view name;
    Permission kind;
  };
  // Push messages are shown as notifications: the same grant covers both.
  static constexpr Name names[] = {
      {"microphone", Permission::microphone},     {"camera", Permission::camera},
      {"display-capture", Permission::screen},    {"notifications", Permission::notifications},
      {"push", Permission::notifications},        {"geolocation", Permission::geolocation},
      {"clipboard-read", Permission::clipboard_read}, {"pointer-lock", Permission::pointer_lock},
  };
  for (const auto& n : names)
    if (n.name == name) return n.kind;
  return Permission::unknown;
}

PermissionPolicy media_and_notification_policy(std::string granted_origin) {
  return PermissionPolicy{
      .granted_origin = std::move(granted_origin),
      .granted_kinds = {Permission::microphone, Permission::camera, Permission::screen, Permission::media_device_info,
                        Permission::notifications},
  };
}

Decision decide_permission(const PermissionPolicy& policy, std::string_view requesting_origin,
                           std::span<const Permission> requested) {
  // Origins are compared as exact strings, so the requester must be serialized the same way,
  // without a default port; an empty granted origin refuses everything. For example, {microphone,
  // geolocation} from the granted origin is denied, because geolocation is not granted.
  if (requested.empty() || policy.granted_origin.empty() || requesting_origin != policy.granted_origin) return Decision::deny;
  const bool all_granted = std::ranges::all_of(requested, [&](Permission p) { return std::ranges::find(policy.granted_kinds, p) != policy.granted_kinds.end(); });
  return all_granted ? Decision::grant : Decision::deny;
}

}  // namespace qv
