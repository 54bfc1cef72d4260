#pragma once

namespace intro {

// Returns only when the machine can run the intro: a 386, a VGA with a colour monitor and
// 570 KB for the program. Ends the run with a fatal message otherwise.
void CheckMachine();

}  // namespace intro
