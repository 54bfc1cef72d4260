// What the window asks of the desktop around it.
#pragma once

struct SDL_Window;

namespace host {

// Whether a window manager runs that can take a fullscreen request. Without one (a bare X
// server) the request goes unanswered: the window keeps its size while SDL takes it for the
// whole screen, and the picture would come out cropped.
bool HasWindowManager(SDL_Window* window);

}  // namespace host
