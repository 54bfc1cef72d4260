// The intro's top level: the phases in their fixed order and the two orderly ends.
#pragma once

#include <cstdint>

#include "platform/image.h"

namespace intro {

// Never returns: ends the run with return code 0, or 255 through the fatal exit.
[[noreturn]] void RunIntro();

}  // namespace intro
