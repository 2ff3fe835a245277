#include "player/native/app/window_drag.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>

namespace korvel_player::native::app {

namespace {

// _NET_WM_MOVERESIZE's action "move" and its source "a normal application".
constexpr long move_action = 8;
constexpr long source_application = 1;

bool manager_supports(Display* display, Window root, Atom wanted) {
  Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
  if (supported == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, supported, 0, LONG_MAX, False, XA_ATOM, &type, &format, &count, &after,
                         &data) != Success)
    return false;
  bool found = false;
  if (data && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);  // format 32 comes as longs
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
  }
  if (data) XFree(data);
  return found;
}

}  // namespace

bool start_window_drag(SDL_Window* window) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  Window xwindow = info.info.x11.window;
  if (!display || !xwindow) return false;
  Window root = DefaultRootWindow(display);
  Atom moveresize = XInternAtom(display, "_NET_WM_MOVERESIZE", True);
  if (moveresize == None || !manager_supports(display, root, moveresize)) return false;

  Window root_back = None, child = None;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int buttons = 0;
  if (!XQueryPointer(display, xwindow, &root_back, &child, &root_x, &root_y, &x, &y, &buttons)) return false;
  // A click whose release came before we got to it: a manager's move would start with no button
  // held and drag the window along until the next click.
  if (!(buttons & Button1Mask)) return false;

  // The press grabbed the pointer for us (the server's and SDL's own capture); the manager can
  // only take it once we let go. SDL never sees the release the manager consumes, so it is told
  // here, or it would take the next press for the same held button and drop it.
  SDL_CaptureMouse(SDL_FALSE);
  XUngrabPointer(display, CurrentTime);
  XEvent release{};
  release.xbutton.type = ButtonRelease;
  release.xbutton.display = display;
  release.xbutton.window = xwindow;
  release.xbutton.root = root;
  release.xbutton.x = x;
  release.xbutton.y = y;
  release.xbutton.x_root = root_x;
  release.xbutton.y_root = root_y;
  release.xbutton.state = buttons;
  release.xbutton.button = Button1;
  release.xbutton.same_screen = True;
  XSendEvent(display, xwindow, False, ButtonReleaseMask, &release);

  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = xwindow;
  message.xclient.message_type = moveresize;
  message.xclient.format = 32;
  message.xclient.data.l[0] = root_x;
  message.xclient.data.l[1] = root_y;
  message.xclient.data.l[2] = move_action;
  message.xclient.data.l[3] = Button1;
  message.xclient.data.l[4] = source_application;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
  XFlush(display);
  return true;
}

}  // namespace korvel_player::native::app
