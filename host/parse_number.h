// Whole numbers from the command line and key scripts: decimal digits only, no sign, no
// spaces, no trailing junk, and no value above the caller's limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

// Returns nothing for an empty text, a character other than 0..9, or a value above `max`
// (overflow included).
std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t max = UINT64_MAX);

}  // namespace host
