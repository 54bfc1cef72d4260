// The setup panel and the sound menu on the colour text page.
//
// The panel is 10 rows of 80 cells that rise out of the bottom edge over the user's DOS
// screen and lie on screen rows 15-24 while the menu runs. The user's screen is copied
// aside first, so that the roll-out can hand it back untouched.
#pragma once

#include <cstdint>

#include "intro/setup/uncrunch.h"

namespace intro {

constexpr uint16_t kPanelRows = 10;
constexpr uint16_t kTextRows = 25;
constexpr uint16_t kTextColumns = 80;

// The decoded panel; the highlight is drawn on the text page only, never in here.
extern TextCell SetupPanel[kPanelRows * kTextColumns];
// The user's text page as it was before the first roll-in frame.
extern TextCell SavedScreen[kTextRows * kTextColumns];

// Entry 0-3 of the menu, on screen row 17 + entry: the 17 cells of columns 5-21 get the
// highlight attribute 0x3F, or the panel's own 0x07 back. The characters stay.
void HighlightEntry(uint8_t entry);
void UnhighlightEntry(uint8_t entry);

}  // namespace intro
