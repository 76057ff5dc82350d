#pragma once
// Everything the shell decides about the program, built once at start-up and
// read-only afterwards. Platform backends only carry it out.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "asset_table.hpp"
#include "identity.hpp"
#include "permissions.hpp"
#include "result.hpp"
#include "service_origin.hpp"

namespace qv {

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowDescription {
  std::string label = "main";
  std::string title;            // fixed: documents never retitle the window
  std::string content_address;  // the service origin's root
  Size inner_size{1280, 800};   // logical pixels
  Size minimum_inner_size{900, 600};
  bool centred = true;
  bool decorated = true;
  bool resizable = true;
  bool page_zoom_shortcuts = false;
  bool scripting = true;
  bool persistent_profile = true;
};

// A PNG image; the backend decodes it with the platform's image loader.
struct WindowIcon {
  std::span<const std::uint8_t> png;
  Size size;
};

struct AppContext {
  Identity identity = k_identity;
  WindowDescription window;
  WindowIcon icon;
  ServiceOrigin service_origin;
  PermissionPolicy permissions;
  // Scheme under which the embedded client documents are served. Pages of the
  // service origin get no bridge into the shell whatever scheme they load.
  std::string app_scheme = "quorvane";
  const AssetTable* assets = nullptr;
};

struct ContextInputs {
  std::string_view service_origin;
  const AssetTable* assets = nullptr;
  std::span<const std::uint8_t> window_icon_png;
};

// Validates the origin and the icon; fails when either is unusable.
[[nodiscard]] Result<AppContext> build_app_context(const ContextInputs& inputs);

// Width and height of a PNG image with 8-bit RGBA pixels; an error otherwise.
[[nodiscard]] Result<Size> png_rgba_size(std::span<const std::uint8_t> png);

}  // namespace qv
