// The graphics show: the show screen, the typewriter text and the level bars.
#pragma once

namespace intro {

void SetShowMode();
void PrepareShowScreen();
void RevealLogo();
void RunTypewriter();
void WipeShowScreen();

}  // namespace intro
