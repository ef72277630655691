// A drag-and-drop source speaking the X drag-and-drop protocol (XDND), as a file manager does:
// enter, position, drop, then hands the URI list over through the XdndSelection selection.
// Kept apart from the tests: Xlib's macros clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <string>

namespace tdr::test {

namespace {

// Plays the source side of one drag over its own X connection. A 1x1 window that is never mapped
// owns the selection and is named as the source in each outgoing message. After enter and position
// go out, a single event loop reacts to what comes back: a status triggers the drop, selection
// requests are served with the URI list, and a finished message ends it. The selection is claimed
// before the first message, because the target fetches the data through it.
struct Atoms {
  Atom aware, selection, enter, position, status, drop, finished, leave, copy, uriList, targets;
  explicit Atoms(::Display* x)
      : aware(XInternAtom(x, "XdndAware", False)),
        selection(XInternAtom(x, "XdndSelection", False)),
        enter(XInternAtom(x, "XdndEnter", False)),
        position(XInternAtom(x, "XdndPosition", False)),
        status(XInternAtom(x, "XdndStatus", False)),
        drop(XInternAtom(x, "XdndDrop", False)),
        finished(XInternAtom(x, "XdndFinished", False)),
        leave(XInternAtom(x, "XdndLeave", False)),
        copy(XInternAtom(x, "XdndActionCopy", False)),
        uriList(XInternAtom(x, "text/uri-list", False)),
        targets(XInternAtom(x, "TARGETS", False)) {}
};

// With an empty event mask the server delivers the event to the client that created the window,
// whatever that client has selected. The flush pushes it out at once instead of leaving it in
// Xlib's buffer.
void sendMessage(::Display* x, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = x;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(x, to, False, NoEventMask, &ev);
  XFlush(x);
}

// Answers a request for the selection's contents.
void answerRequest(::Display* x, const Atoms& a, const XSelectionRequestEvent& req,
                   const std::string& data) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = x;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.time = req.time;
  // None tells the requestor the conversion was refused, so it stays for a target other than the
  // two handled below.
  reply.xselection.property = None;
  // Older requestors may leave the property unset; by convention the target atom then names it.
  Atom property = req.property != None ? req.property : req.target;
  if (req.target == a.uriList) {
    XChangeProperty(x, req.requestor, property, a.uriList, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
    reply.xselection.property = property;
  } else if (req.target == a.targets) {
    // Format 32 data is passed to Xlib as an array of longs, which is what Atom is, and the length
    // 2 counts items, not bytes.
    Atom offered[] = {a.targets, a.uriList};
    XChangeProperty(x, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
    reply.xselection.property = property;
  }
  XSendEvent(x, req.requestor, False, NoEventMask, &reply);
  XFlush(x);
}

// The next event, or false after the deadline.
bool nextEvent(::Display* x, XEvent& ev, std::chrono::steady_clock::time_point until) {
  // Events may already sit in Xlib's queue, where polling the socket would not show them, so the
  // queue is checked before each wait. An early wakeup just recomputes the time left.
  while (!XPending(x)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(x), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  XNextEvent(x, &ev);
  return true;
}

}  // namespace

// Drops uriList ("file:///a\r\nfile:///b\r\n") on the middle of window. Empty text when the
// window took the drop and said it finished; otherwise what went wrong.
std::string dropUris(const std::string& display, unsigned long window, const std::string& uriList) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (!x) return "cannot open display " + display;
  std::string result;
  const Atoms a(x);
  const Window root = DefaultRootWindow(x);
  const Window source = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
  // Has to come before the property change below, or no PropertyNotify would arrive.
  XSelectInput(x, source, PropertyChangeMask);
  // A server time for the selection, from a property change of our own.
  XChangeProperty(x, source, a.aware, XA_ATOM, 32, PropModeReplace, nullptr, 0);
  XEvent ev{};
  Time now = CurrentTime;
  // One deadline covers both the wait for the timestamp and the whole exchange.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (nextEvent(x, ev, until)) {
    if (ev.type == PropertyNotify) {
      now = ev.xproperty.time;
      break;
    }
  }
  XSetSelectionOwner(x, a.selection, source, now);

  XWindowAttributes attrs{};
  XGetWindowAttributes(x, window, &attrs);
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(x, window, root, attrs.width / 2, attrs.height / 2, &rootX, &rootY, &child);

  const long version = 5;
  // The version sits in the top byte: 5 << 24 is 0x05000000. The clear lowest bit says the types
  // fit in this message.
  sendMessage(x, window, a.enter, static_cast<long>(source), version << 24,
              static_cast<long>(a.uriList), 0, 0);
  // The position is in root coordinates, x in the high 16 bits: (500, 350) becomes 0x01F4015E.
  sendMessage(x, window, a.position, static_cast<long>(source), 0, (rootX << 16) | rootY,
              static_cast<long>(now), static_cast<long>(a.copy));
  bool accepted = false, dropped = false, finished = false;
  while (!finished && nextEvent(x, ev, until)) {
    if (ev.type == SelectionRequest) {
      answerRequest(x, a, ev.xselectionrequest, uriList);
    } else if (ev.type == ClientMessage && ev.xclient.message_type == a.status && !dropped) {
      accepted = ev.xclient.data.l[1] & 1;
      if (!accepted) {
        result = "the window refused the drag";
        break;
      }
      // Sent once: dropped makes the loop ignore later status messages.
      sendMessage(x, window, a.drop, static_cast<long>(source), 0, static_cast<long>(now), 0, 0);
      dropped = true;
    } else if (ev.type == ClientMessage && ev.xclient.message_type == a.finished) {
      finished = true;
      if (!(ev.xclient.data.l[1] & 1)) result = "the window finished without taking the drop";
    }
  }
  if (result.empty() && !finished) {
    // A refusal has already filled result, so accepted still being false here means no status
    // came.
    result = !accepted ? "no answer to the drag" : "the drop was not finished";
    sendMessage(x, window, a.leave, static_cast<long>(source), 0, 0, 0, 0);
  }
  XDestroyWindow(x, source);
  XCloseDisplay(x);
  return result;
}

}  // namespace tdr::test
