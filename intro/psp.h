// The program segment prefix: DOS hands its segment to the program at entry. The run records
// it before anything else, the machine check reads the memory control block just below it,
// and the sound setup resizes the program's memory block at it.
#pragma once

#include <cstdint>

namespace intro {

// Takes the segment from DOS; the first thing the run does.
void RecordPspSegment();

// The segment recorded at entry.
uint16_t PspSegment();

}  // namespace intro
