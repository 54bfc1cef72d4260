#include "intro/intro.h"
#include "intro/run.h"

namespace intro {

// The load image. On the virtual PC the program runs outside the machine's memory, and the
// image is a reservation only: its size keeps the resident player's end, the image and the
// DMA area behind it (player::PlayerEndSegment), at PSP + 1B00h. QVX.EXE takes its size from
// the linker instead.
const platform::ProgramImage kIntroImage{
    .name = "QVX",
    .image_paragraphs = 0x16F0,
    .max_alloc_paragraphs = 0xFFFF,
    .entry = [] { RunIntro(); },
};

}  // namespace intro
