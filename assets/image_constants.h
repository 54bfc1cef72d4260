// The constant data that the hand-off file is cut from: the module, 8 zero bytes and the show
// assets, one after another in the program image.
#pragma once

#include <cstdint>

namespace intro {

constexpr uint32_t kModuleImageBytes = 21000;
constexpr uint32_t kModuleGapBytes = 8;
constexpr uint32_t kShowAssetsBytes = 57338;

struct ImageConstants {
  uint8_t module_image[kModuleImageBytes];
  uint8_t module_gap[kModuleGapBytes];
  uint8_t show_assets[kShowAssetsBytes];
};
static_assert(sizeof(ImageConstants) == kModuleImageBytes + kModuleGapBytes + kShowAssetsBytes);

extern const ImageConstants kImageConstants;

inline constexpr const uint8_t* ModuleImage = kImageConstants.module_image;
inline constexpr const uint8_t* ShowAssets = kImageConstants.show_assets;

}  // namespace intro
