// The foreground program on X11: the WM_CLASS res_name of the active window
// (_NET_ACTIVE_WINDOW while a window manager runs, else the window with the
// input focus), kept by the foreground cache's thread (../foreground_cache.h) on a
// connection of its own that wakes on the root window's property changes.
// Also the picker's list of visible programs and bringing the running
// instance's window to the front.
#include "platform/foreground_cache.h"
#include "platform/window_identity.h"
#include "platform/platform.h"
#include "platform/posix/instance_lock.h"
#include "platform/x11/x11_connection_lost.h"
#include "platform/x11/x11_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>

namespace x11_foreground {
namespace {

// Windows vanish between two requests; the errors that causes on our own
// connections are expected and ignored. Others keep the handler they had.
// One slot per connection that may see such errors, each written by its
// owner only.
enum QuietSlot : std::size_t {
    watch_slot,           // the foreground watch's connection
    picker_slot,          // visible_programs, one call at a time
    wm_check_slot,        // the watch's window-manager check connection
    bring_to_front_slot,  // open_quiet_display: finding and raising the running panel
    quiet_slot_count
};
std::atomic<Display*> quiet_displays[quiet_slot_count] = {};
XErrorHandler previous_handler = nullptr;

int on_error(Display* display, XErrorEvent* error) {
    for (const auto& quiet : quiet_displays) {
        if (quiet.load() == display) return 0;
    }
    return previous_handler ? previous_handler(display, error) : 0;
}

void install_error_handler() {
    static const bool installed = [] {
        previous_handler = XSetErrorHandler(on_error);
        return true;
    }();
    (void)installed;
}

// One window-valued property (format 32, one item); 0 when absent.
Window window_property(Display* display, Window window, Atom property, bool* present = nullptr) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window value = 0;
    const bool ok = XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format,
                                       &count, &after, &data) == Success;
    if (present) *present = ok && type == XA_WINDOW;
    if (ok && type == XA_WINDOW && format == 32 && count == 1) value = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    return value;
}

// The res_name of the window's WM_CLASS, or of the nearest ancestor that has
// one (focus often sits on a child of the client window).
std::string class_name_upward(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    for (int depth = 0; window != 0 && window != root && depth < 16; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            std::string name = hint.res_name ? hint.res_name : "";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            return name;
        }
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return {};
        if (children) XFree(children);
        window = parent;
    }
    return {};
}

// The process that owns a client window (_NET_WM_PID), or 0 when unknown.
unsigned long window_pid(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long pid = 0;
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
        pid = reinterpret_cast<unsigned long*>(data)[0];
    }
    if (data) XFree(data);
    return pid;
}

// The client window at or below `window` (the one with WM_CLASS), or 0.
Window client_below(Display* display, Window window, int depth = 0) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return window;
    }
    if (depth >= 3) return 0;
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) found = client_below(display, children[i], depth + 1);
    if (children) XFree(children);
    return found;
}

// The top-level windows: the managed ones when a running window manager
// lists them (`managed`), else the root window's children. On a quiet
// display.
std::vector<Window> top_windows(Display* display, bool& managed) {
    const Window root = DefaultRootWindow(display);
    std::vector<Window> windows;
    const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    managed = x11_window_manager::running(display) &&
              XGetWindowProperty(display, root, client_list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                                 &data) == Success &&
              type == XA_WINDOW && format == 32;
    if (managed) {
        const auto* items = reinterpret_cast<unsigned long*>(data);
        windows.assign(items, items + count);
    } else {
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(display, root, &root_return, &parent, &children, &n)) windows.assign(children, children + n);
        if (children) XFree(children);
    }
    if (data) XFree(data);
    return windows;
}

// The window in front: the root's _NET_ACTIVE_WINDOW while a window manager
// runs (x11_window_manager.h; one that ended leaves the property behind,
// naming the window of its time), else the input focus. Looked at on a
// connection of its own whenever the root's _NET_ACTIVE_WINDOW or
// _NET_SUPPORTING_WM_CHECK changes or the running window manager's check
// window goes (it ended); without a window manager that sets the property,
// whenever the input focus leaves the window of the last look.
class ActiveWindow final : public platform::ForegroundSource {
public:
    // False without a display: the program then stays unknown.
    bool open() {
        XInitThreads();
        install_error_handler();
        x11_connection_lost::end_process_on_loss();
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        quiet_displays[watch_slot] = display_;
        check_display_ = XOpenDisplay(nullptr);
        quiet_displays[wm_check_slot] = check_display_;
        active_atom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        check_atom_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
        return true;
    }

    std::optional<Look> look() override {
        check_window_ = x11_window_manager::check_window(display_);
        Window active = 0;
        window_manager_ = check_window_ != 0 && active_window(display_, active);
        if (!window_manager_) {
            int revert = 0;
            XGetInputFocus(display_, &focus_, &revert);
            active = focus_ == PointerRoot ? 0 : focus_;
        }
        return Look{active, active ? class_name_upward(display_, active) : std::string()};
    }

    bool wait_for_change() override {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        for (;;) {
            bool changed = false;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == PropertyNotify &&
                    (event.xproperty.atom == active_atom_ || event.xproperty.atom == check_atom_)) {
                    changed = true;
                }
                if (event.type == DestroyNotify && check_window_ != 0 &&
                    event.xdestroywindow.window == check_window_) {
                    changed = true;  // the window manager ended
                }
                if (!window_manager_ && focus_event_counts(event)) changed = true;
            }
            if (changed) return true;
            if (!watch_check_window()) return true;  // it ended before the watch was in place
            if (window_manager_) {
                stop_following_focus();
            } else if (!follow_focus()) {
                return true;  // it moved before the watch was in place
            }
            // The ask above may have read reports in; the requests above
            // must reach the server before the sleep.
            if (XQLength(display_) > 0) continue;
            XFlush(display_);
            fd.revents = 0;
            poll(&fd, 1, -1);
        }
    }

    // One round trip on a connection of its own; nothing without one.
    std::optional<platform::WindowId> window_in_front() override {
        const std::lock_guard lock(check_mutex_);
        if (!check_display_) return std::nullopt;
        Window active = 0;
        if (!x11_window_manager::running(check_display_) || !active_window(check_display_, active)) {
            int revert = 0;
            XGetInputFocus(check_display_, &active, &revert);
            if (active == PointerRoot) active = 0;
        }
        return active;
    }

private:
    // The root's _NET_ACTIVE_WINDOW into `active`; false when it has none.
    bool active_window(Display* display, Window& active) const {
        bool present = false;
        active = window_property(display, DefaultRootWindow(display), active_atom_, &present);
        return present;
    }

    // While a window manager runs, its end is told by its check window's
    // going; watching it starts with the request, hence the check asked once
    // more after it: false when that window manager no longer runs.
    bool watch_check_window() {
        if (check_window_ == 0 || watched_check_ == check_window_) return true;
        XSelectInput(display_, check_window_, StructureNotifyMask);  // a window already gone: an ignored error
        watched_check_ = check_window_;
        return x11_window_manager::check_window(display_) == check_window_;
    }

    // Without a window manager: the server tells the window that loses the
    // input focus (FocusOut), wherever the focus goes, and the root window
    // when the focus leaves or takes None or PointerRoot; a focus window that
    // is unmapped or destroyed also says so. So the focus window of the last
    // look and the root are watched; watching a window only starts with the
    // request, hence the focus asked once more after it: true when it is
    // still the window of the last look (then its leaving will be told).
    bool follow_focus() {
        const Window root = DefaultRootWindow(display_);
        if (!following_focus_) {
            XSelectInput(display_, root, PropertyChangeMask | FocusChangeMask);
            following_focus_ = true;
            followed_ = None;
        } else if (followed_ == focus_) {
            return true;
        }
        // A window that is already gone gives an error, ignored on this
        // connection; the focus has then moved on, which the ask below sees.
        if (focus_ != None && focus_ != PointerRoot && focus_ != root) {
            XSelectInput(display_, focus_, FocusChangeMask | StructureNotifyMask);
        }
        Window now = None;
        int revert = 0;
        XGetInputFocus(display_, &now, &revert);
        followed_ = focus_;
        return now == focus_;
    }

    // A window manager took over: back to the property alone. The windows
    // watched before may still report; those reports are ignored.
    void stop_following_focus() {
        if (!following_focus_) return;
        XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
        following_focus_ = false;
    }

    // A report that the input focus may have moved: focus in or out (not
    // the pointer's windows under a PointerRoot focus, nor a keyboard grab,
    // which leave the focus where it is), or a watched window going away.
    static bool focus_event_counts(const XEvent& event) {
        switch (event.type) {
        case FocusIn:
        case FocusOut:
            return event.xfocus.detail != NotifyPointer && event.xfocus.mode != NotifyGrab &&
                   event.xfocus.mode != NotifyUngrab;
        case UnmapNotify:
        case DestroyNotify:
            return true;
        default:
            return false;
        }
    }

    Display* display_ = nullptr;
    Atom active_atom_ = None;
    Atom check_atom_ = None;
    // The watch thread's own: the running window manager's check window at
    // the last look (0: none), the one being watched; whether the look took
    // that window manager's _NET_ACTIVE_WINDOW; else the input focus it
    // found, and the focus being followed.
    Window check_window_ = 0;
    Window watched_check_ = 0;
    bool window_manager_ = false;
    Window focus_ = None;
    bool following_focus_ = false;
    Window followed_ = None;
    std::mutex check_mutex_;  // guards check_display_'s use
    Display* check_display_ = nullptr;
};

}  // namespace
}  // namespace x11_foreground

namespace platform {

ForegroundSource* open_foreground_source() {
    auto* source = new x11_foreground::ActiveWindow();  // kept to the process's end
    if (source->open()) return source;
    delete source;
    return nullptr;
}

std::vector<std::string> visible_programs() {
    using namespace x11_foreground;
    XInitThreads();
    install_error_handler();
    x11_connection_lost::end_process_on_loss();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    quiet_displays[picker_slot] = display;
    bool managed = false;
    const std::vector<Window> windows = top_windows(display, managed);
    std::set<std::string> names;
    for (const Window window : windows) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
        const Window client = client_below(display, window);
        if (client == 0 || window_pid(display, client) == static_cast<unsigned long>(getpid())) continue;
        std::string name = class_name_upward(display, client);
        if (!name.empty()) names.insert(std::move(name));
    }
    XCloseDisplay(display);
    quiet_displays[picker_slot] = nullptr;
    return {names.begin(), names.end()};
}

// The panel's window is the one whose WM_CLASS instance is "hoopwright" (see
// render_window_gl.cpp), of the process that holds the lock where its id is
// known: its top-level window and its client, or 0 for none.
namespace {
struct RunningWindow {
    Window top = 0, client = 0;
};
RunningWindow find_running_window(Display* display, bool& managed) {
    using namespace x11_foreground;
    const long holder = instance_lock::holder_pid();
    for (const Window top : top_windows(display, managed)) {
        const Window client = client_below(display, top);
        if (client == 0 || class_name_upward(display, client) != window_identity::x11_instance) continue;
        if (holder != 0 && window_pid(display, client) != static_cast<unsigned long>(holder)) continue;
        return {top, client};
    }
    return {};
}

// Opens a display for one of the two calls below, quiet on errors; null when
// there is none.
Display* open_quiet_display() {
    using namespace x11_foreground;
    XInitThreads();
    install_error_handler();
    x11_connection_lost::end_process_on_loss();
    Display* display = XOpenDisplay(nullptr);
    quiet_displays[bring_to_front_slot] = display;
    return display;
}

void close_quiet_display(Display* display) {
    XCloseDisplay(display);
    x11_foreground::quiet_displays[x11_foreground::bring_to_front_slot] = nullptr;
}
}  // namespace

bool running_instance_has_window() {
    Display* display = open_quiet_display();
    if (!display) return false;
    bool managed = false;
    const bool found = find_running_window(display, managed).client != 0;
    close_quiet_display(display);
    return found;
}

// A window manager is asked to activate it (a pager's request, which
// focus-stealing rules let through; it also restores a minimised window);
// without one it is raised and given the input focus.
bool bring_running_instance_to_front() {
    Display* display = open_quiet_display();
    if (!display) return false;
    bool managed = false;
    const RunningWindow found = find_running_window(display, managed);
    if (found.client != 0 && managed) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = found.client;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // source: a pager, i.e. the user's own request
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else if (found.client != 0) {
        XRaiseWindow(display, found.top);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, found.client, &attributes) && attributes.map_state == IsViewable) {
            XSetInputFocus(display, found.client, RevertToParent, CurrentTime);
        }
    }
    XSync(display, False);
    close_quiet_display(display);
    return found.client != 0;
}

}  // namespace platform
