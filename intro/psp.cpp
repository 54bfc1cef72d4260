/*
 * Caches the program's segment in one variable for later callers.
 */
#include "intro/psp.h"

#include "platform/image.h"
#include "platform/platform.h"

namespace intro {

namespace {

IMAGE_DATA uint16_t psp_segment = 0;

}  // namespace

void RecordPspSegment() {
  psp_segment = platform::ProgramSegmentPrefix();
}

// Yields 0 until RecordPspSegment has run.
uint16_t PspSegment() {
  return psp_segment;
}

}  // namespace intro
