/*
 * Checks the start-up inputs and builds the program's AppContext from them. The service origin
 * must parse, the asset table must be present, and the window icon must be an 8-bit RGBA PNG of
 * 256 x 256. The first failure is returned with a prefix naming that input.
 */
#include "app_context.hpp"

#include <cstring>

namespace qv {
namespace {

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

// Reads only the fixed header: the 8-byte signature, the IHDR chunk's length and type at 8 and 12,
// width at 16 and height at 20 (big-endian), then bit depth and colour type, where type 6 is RGBA
// in the PNG standard.
Result<Size> png_rgba_size(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Signature, IHDR length and type, width, height, bit depth, colour type.
  if (png.size() < 26 || std::memcmp(png.data(), signature, sizeof signature) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return Error{"not a PNG image"};
  const auto width = read_be32(png.data() + 16);
  const auto height = read_be32(png.data() + 20);
  const auto bit_depth = png[24];
  const auto colour_type = png[25];
  if (bit_depth != 8 || colour_type != 6) return Error{"PNG image is not 8-bit RGBA"};
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return Error{"PNG image has unusable dimensions"};
  return Size{static_cast<int>(width), static_cast<int>(height)};
}

Result<AppContext> build_app_context(const ContextInputs& inputs) {
  auto origin = parse_service_origin(inputs.service_origin);
  if (!origin) return Error{"service origin: " + origin.error()};
  if (!inputs.assets) return Error{"no asset table"};
  auto icon_size = png_rgba_size(inputs.window_icon_png);
  if (!icon_size) return Error{"window icon: " + icon_size.error()};
  if (icon_size.value().width != 256 || icon_size.value().height != 256) return Error{"window icon must be 256 x 256"};

  AppContext context;
  context.service_origin = std::move(origin).value();
  context.window.title = std::string(context.identity.product_name);
  context.window.content_address = context.service_origin.serialize() + "/";
  // The icon keeps a span over the caller's bytes, not a copy, so those bytes must outlive the
  // context; the same holds for the asset table pointer.
  context.icon = WindowIcon{inputs.window_icon_png, icon_size.value()};
  context.permissions = media_and_notification_policy(context.service_origin.serialize());
  context.assets = inputs.assets;
  return context;
}

}  // namespace qv
