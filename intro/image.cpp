#include "intro/intro.h"
#include "intro/run.h"

namespace intro {

// The load image: code and constant data of the intro, then the module player, whose card
// drivers that are not installed lie behind player::PlayerEndSegment.
const platform::ProgramImage kIntroImage{
    .name = "QVX",
    .image_paragraphs = 0x1C00,
    .max_alloc_paragraphs = 0xFFFF,
    .entry = [] { RunIntro(); },
};

}  // namespace intro
