#include "platform/x11/x11_window_manager.h"

#include <X11/Xatom.h>

namespace x11_window_manager {
namespace {

// One window-valued property (format 32, one item); 0 when absent.
Window window_property(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window value = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1) {
        value = reinterpret_cast<unsigned long*>(data)[0];
    }
    if (data) XFree(data);
    return value;
}

Atom check_atom(Display* display) { return XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False); }

}  // namespace

Window check_window(Display* display) {
    const Atom check = check_atom(display);
    const Window claimed = window_property(display, DefaultRootWindow(display), check);
    return claimed != 0 && window_property(display, claimed, check) == claimed ? claimed : 0;
}

bool running(Display* display) { return check_window(display) != 0; }

}  // namespace x11_window_manager
