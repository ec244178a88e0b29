#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavix {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

}  // namespace tavix
