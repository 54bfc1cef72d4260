// The setup panel in crunched form, made at build time by tools/crunch from
// assets/panel/panel.txt: 10 rows of 80 cells, each row closed by a next-line code.
#pragma once

#include <cstdint>

namespace intro {

extern const uint8_t PanelData[];
extern const uint16_t PanelDataLength;

}  // namespace intro
