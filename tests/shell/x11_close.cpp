// Kept apart from the tests: Xlib's macros (None, Status, ...) clash with GoogleTest's names.
#include <X11/Xlib.h>

#include <string>

namespace tdr::test {

bool sendWindowClose(const std::string& display, unsigned long window) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(x, window, False, NoEventMask, &ev);
  XFlush(x);
  XCloseDisplay(x);
  return sent != 0;
}

}  // namespace tdr::test
