#pragma once
// Sizes as the docker tools print them ("1.5GB", "2 MiB", "512").

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrelyn::system {

// A decimal number and an optional unit (B, kB/MB/GB/TB in powers of 1000, KiB/MiB/GiB/TiB in
// powers of 1024, letters in any case) to bytes, rounded half away from zero and saturated at
// the largest signed 64-bit value; nothing for any other text, a sign included.
std::optional<std::int64_t> parse_docker_size_bytes(std::string_view text);

}  // namespace kestrelyn::system
