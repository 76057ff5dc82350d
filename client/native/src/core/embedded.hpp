#pragma once
// Tables generated at build time by qv-asset-gen; each executable links the
// ones it needs.

#include <cstdint>
#include <span>

#include "asset_table.hpp"

namespace qv::generated {

// The client documents of client/dis.
const AssetTable& client_documents();
// A small fixed folder used by the tests and the test build of the shell.
const AssetTable& fixture_documents();
// The 256 x 256 RGBA window icon, PNG-encoded.
std::span<const std::uint8_t> window_icon_png();

}  // namespace qv::generated
