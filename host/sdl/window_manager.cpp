/*
 * Looks for the mark a window manager leaves on the X root window, and answers yes where X11 is
 * not built in or not in use.
 */
#include "host/sdl/window_manager.h"

#include <SDL.h>
#include <SDL_syswm.h>

#ifdef QVX_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace host {

bool HasWindowManager(SDL_Window* window) {
#ifdef QVX_HAVE_X11
  SDL_SysWMinfo info;
  // SDL reads this version to know the layout of info, so it is set before the call.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  Display* display = info.info.x11.display;
  // A window manager that follows the desktop conventions names its own window here.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  // The True above creates no atom: None means that no X client has ever used the name.
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &items, &after, &data);
  // A missing property also returns Success, but with type None, so the type and count are tested
  // too.
  const bool found = status == Success && type == XA_WINDOW && items == 1;
  if (data) XFree(data);
  return found;
#else
  (void)window;
  return true;
#endif
}

}  // namespace host
