#pragma once
// Which web permissions the window's pages receive. Voice rooms, calls and
// push need the microphone, the camera, screen capture, device enumeration
// and notifications; those are granted to the service origin and to nobody
// else, and everything else is refused.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class Permission {
  microphone,
  camera,
  screen,
  media_device_info,
  notifications,
  geolocation,
  pointer_lock,
  clipboard_read,
  media_key_system,
  website_data_access,
  unknown,
};

enum class Decision { deny, grant };

struct PermissionPolicy {
  std::string granted_origin;             // serialized origin, "https://host[:port]"
  std::vector<Permission> granted_kinds;  // granted to that origin only
};

// The kind behind a Permissions API name ("microphone", "push", ...), for
// answering navigator.permissions.query() in line with the policy.
[[nodiscard]] Permission permission_from_name(std::string_view name);

[[nodiscard]] PermissionPolicy media_and_notification_policy(std::string granted_origin);

// A request naming several kinds (microphone and camera together) is granted
// only when every kind is; an empty request is refused.
[[nodiscard]] Decision decide_permission(const PermissionPolicy& policy, std::string_view requesting_origin,
                                         std::span<const Permission> requested);

}  // namespace qv
