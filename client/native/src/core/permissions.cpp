#include "permissions.hpp"

#include <algorithm>

namespace qv {

PermissionPolicy media_and_notification_policy(std::string granted_origin) {
  return PermissionPolicy{
      .granted_origin = std::move(granted_origin),
      .granted_kinds = {Permission::microphone, Permission::camera, Permission::screen, Permission::media_device_info,
                        Permission::notifications},
  };
}

Decision decide_permission(const PermissionPolicy& policy, std::string_view requesting_origin,
                           std::span<const Permission> requested) {
  if (requested.empty() || policy.granted_origin.empty() || requesting_origin != policy.granted_origin) return Decision::deny;
  const bool all_granted = std::ranges::all_of(requested, [&](Permission p) { return std::ranges::find(policy.granted_kinds, p) != policy.granted_kinds.end(); });
  return all_granted ? Decision::grant : Decision::deny;
}

}  // namespace qv
