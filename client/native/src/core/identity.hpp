#pragma once
// The program's identity. Everything that names the program (window title,
// platform application id, profile folders, desktop entry, version resource)
// reads it from here.

#include <string_view>

namespace qv {

struct Identity {
  std::string_view product_name;
  std::string_view application_version;
  std::string_view package_version;
  std::string_view company;
  std::string_view identifier;
};

inline constexpr Identity k_identity{
    .product_name = "Quorvane",
    .application_version = "1.0.0",
    .package_version = "0.1.0",
    .company = "quorvane",
    .identifier = "com.quorvane.app",
};

}  // namespace qv
