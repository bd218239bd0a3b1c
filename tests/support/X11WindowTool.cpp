// Acts on the program's windows as the desktop would, for tests on a display without a window
// manager: another program taking the focus, the user closing or minimising the window.
//
//   x11_window_tool focus-away              maps a window of its own, gives it the focus, prints
//                                           "focused" and keeps it until standard input closes
//   x11_window_tool focus PID [dialog]      gives the focus to the program's main window (or to
//                                           its dialog, a window transient for another)
//   x11_window_tool close PID               asks the main window to close (WM_DELETE_WINDOW)
//   x11_window_tool iconify PID             unmaps the main window as a window manager does when
//                                           it minimises it; prints the window's id
//   x11_window_tool restore XID             maps the window again and gives it the focus
//
// Exit status 0 on success, 1 when the window is not found, 2 on bad use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display* gDisplay = nullptr;

long windowPid(Window w) {
  Atom pidAtom = XInternAtom(gDisplay, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(gDisplay, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The viewable, managed top-level window of `pid`: its main window, or with `dialog` one that is
// transient for another window.
Window findWindow(long pid, bool dialog) {
  Window root = DefaultRootWindow(gDisplay), parent, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(gDisplay, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(gDisplay, children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
    if (windowPid(children[i]) != pid) continue;
    Window transientFor = 0;
    bool isDialog = XGetTransientForHint(gDisplay, children[i], &transientFor) && transientFor;
    if (isDialog == dialog) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

void waitForMap(Window w) {
  XEvent event;
  do XWindowEvent(gDisplay, w, StructureNotifyMask, &event);
  while (event.type != MapNotify);
}

int usage() {
  fprintf(stderr, "usage: x11_window_tool focus-away | focus PID [dialog] | close PID | iconify PID | restore XID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  gDisplay = XOpenDisplay(nullptr);
  if (!gDisplay) {
    fprintf(stderr, "x11_window_tool: cannot open the display\n");
    return 2;
  }
  std::string command = argv[1];

  if (command == "focus-away" && argc == 2) {
    Window w = XCreateSimpleWindow(gDisplay, DefaultRootWindow(gDisplay), 0, 0, 64, 64, 0, 0, 0);
    XSelectInput(gDisplay, w, StructureNotifyMask);
    XMapWindow(gDisplay, w);
    waitForMap(w);
    XSetInputFocus(gDisplay, w, RevertToParent, CurrentTime);
    XSync(gDisplay, False);
    printf("focused\n");
    fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(gDisplay);
    return 0;
  }

  if (argc < 3) return usage();
  if (command == "restore" && argc == 3) {
    Window w = std::strtoul(argv[2], nullptr, 0);
    XSelectInput(gDisplay, w, StructureNotifyMask);
    XMapWindow(gDisplay, w);
    waitForMap(w);
    XSetInputFocus(gDisplay, w, RevertToParent, CurrentTime);
    XSync(gDisplay, False);
    return 0;
  }

  long pid = std::strtol(argv[2], nullptr, 10);
  bool dialog = argc == 4 && std::string(argv[3]) == "dialog";
  if (argc > 4 || (argc == 4 && !dialog)) return usage();
  Window w = findWindow(pid, dialog);
  if (!w) {
    fprintf(stderr, "x11_window_tool: no %s window of process %ld\n", dialog ? "dialog" : "main", pid);
    return 1;
  }

  if (command == "focus") {
    XSetInputFocus(gDisplay, w, RevertToParent, CurrentTime);
  } else if (command == "close" && !dialog) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(gDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(gDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(gDisplay, w, False, NoEventMask, &event);
  } else if (command == "iconify" && !dialog) {
    XUnmapWindow(gDisplay, w);
    printf("0x%lx\n", static_cast<unsigned long>(w));
  } else {
    return usage();
  }
  XSync(gDisplay, False);
  XCloseDisplay(gDisplay);
  return 0;
}
