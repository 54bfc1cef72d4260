// PNG pictures, as a host writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace host {

// Writes 0x00RRGGBB pixels as an RGB PNG. Returns false on failure.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& rgb);
bool WriteFramePng(const std::string& path, const pc::Frame& frame);

}  // namespace host
