// The virtual PC, as hosts see it: the machine and its observer, the profile a host fills,
// the frames the VGA scans out, the keys, the sound stream, drive C: and the code page.
// Hosts include this header and no other of pc/ (cmake/check-layers).
#pragma once

#include "pc/audio.h"
#include "pc/charset/cp437.h"
#include "pc/chips/keyboard.h"
#include "pc/chips/vga.h"
#include "pc/machine.h"
#include "pc/profile.h"
#include "pc/services/drive_c.h"
#include "pc/types.h"
