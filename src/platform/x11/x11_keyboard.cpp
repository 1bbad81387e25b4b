// The X11 keyboard: key events injected with XTest, and a global key-state
// table kept from XInput2 raw events (one connection each). One of the two
// keyboards of the Linux program (platform/linux chooses); hw_posix supplies
// the rest of the seam.
//
// Raw events need XInput 2.1 or later: the server withholds them from 2.0
// clients while any other client grabs the keyboard or the pointer (a window
// manager's switcher, a menu, the implicit grab of every click), and a
// let-go missed that way left the tool's keys down. Without 2.1 the key map
// is asked of the server at each query.
#include "platform/x11/x11_keyboard.h"

#include "platform/platform.h"
#include "platform/posix/key_change_signal.h"
#include "platform/thread_name.h"
#include "platform/us_layout.h"
#include "platform/x11/x11_connection_lost.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace x11_keyboard {
namespace {

struct VkKeysym {
    std::uint8_t vk;
    KeySym sym;
    KeySym second;  // another key that makes the code read as down
};

// Virtual-key code → keysym, as a US layout places them. Letters use the
// lower-case keysym, the one on the key's first level.
constexpr VkKeysym vk_keysym_table[] = {
    {0x08, XK_BackSpace, 0}, {0x09, XK_Tab, 0}, {0x0C, XK_Clear, 0},
    {0x0D, XK_Return, XK_KP_Enter},
    {0x10, XK_Shift_L, XK_Shift_R}, {0x11, XK_Control_L, XK_Control_R}, {0x12, XK_Alt_L, XK_Alt_R},
    {0x13, XK_Pause, 0}, {0x14, XK_Caps_Lock, 0}, {0x1B, XK_Escape, 0}, {0x20, XK_space, 0},
    {0x21, XK_Prior, 0}, {0x22, XK_Next, 0}, {0x23, XK_End, 0}, {0x24, XK_Home, 0},
    {0x25, XK_Left, 0}, {0x26, XK_Up, 0}, {0x27, XK_Right, 0}, {0x28, XK_Down, 0},
    {0x2C, XK_Print, 0}, {0x2D, XK_Insert, 0}, {0x2E, XK_Delete, 0},
    {'0', XK_0, 0}, {'1', XK_1, 0}, {'2', XK_2, 0}, {'3', XK_3, 0}, {'4', XK_4, 0},
    {'5', XK_5, 0}, {'6', XK_6, 0}, {'7', XK_7, 0}, {'8', XK_8, 0}, {'9', XK_9, 0},
    {'A', XK_a, 0}, {'B', XK_b, 0}, {'C', XK_c, 0}, {'D', XK_d, 0}, {'E', XK_e, 0},
    {'F', XK_f, 0}, {'G', XK_g, 0}, {'H', XK_h, 0}, {'I', XK_i, 0}, {'J', XK_j, 0},
    {'K', XK_k, 0}, {'L', XK_l, 0}, {'M', XK_m, 0}, {'N', XK_n, 0}, {'O', XK_o, 0},
    {'P', XK_p, 0}, {'Q', XK_q, 0}, {'R', XK_r, 0}, {'S', XK_s, 0}, {'T', XK_t, 0},
    {'U', XK_u, 0}, {'V', XK_v, 0}, {'W', XK_w, 0}, {'X', XK_x, 0}, {'Y', XK_y, 0},
    {'Z', XK_z, 0},
    {0x5B, XK_Super_L, 0}, {0x5C, XK_Super_R, 0}, {0x5D, XK_Menu, 0},
    {0x60, XK_KP_0, 0}, {0x61, XK_KP_1, 0}, {0x62, XK_KP_2, 0}, {0x63, XK_KP_3, 0},
    {0x64, XK_KP_4, 0}, {0x65, XK_KP_5, 0}, {0x66, XK_KP_6, 0}, {0x67, XK_KP_7, 0},
    {0x68, XK_KP_8, 0}, {0x69, XK_KP_9, 0}, {0x6A, XK_KP_Multiply, 0}, {0x6B, XK_KP_Add, 0},
    {0x6C, XK_KP_Separator, 0}, {0x6D, XK_KP_Subtract, 0}, {0x6E, XK_KP_Decimal, 0},
    {0x6F, XK_KP_Divide, 0},
    {0x70, XK_F1, 0}, {0x71, XK_F2, 0}, {0x72, XK_F3, 0}, {0x73, XK_F4, 0},
    {0x74, XK_F5, 0}, {0x75, XK_F6, 0}, {0x76, XK_F7, 0}, {0x77, XK_F8, 0},
    {0x78, XK_F9, 0}, {0x79, XK_F10, 0}, {0x7A, XK_F11, 0}, {0x7B, XK_F12, 0},
    {0x7C, XK_F13, 0}, {0x7D, XK_F14, 0}, {0x7E, XK_F15, 0}, {0x7F, XK_F16, 0},
    {0x80, XK_F17, 0}, {0x81, XK_F18, 0}, {0x82, XK_F19, 0}, {0x83, XK_F20, 0},
    {0x84, XK_F21, 0}, {0x85, XK_F22, 0}, {0x86, XK_F23, 0}, {0x87, XK_F24, 0},
    {0x90, XK_Num_Lock, 0}, {0x91, XK_Scroll_Lock, 0},
    {0xA0, XK_Shift_L, 0}, {0xA1, XK_Shift_R, 0}, {0xA2, XK_Control_L, 0},
    {0xA3, XK_Control_R, 0}, {0xA4, XK_Alt_L, 0}, {0xA5, XK_Alt_R, 0},
    {0xBA, XK_semicolon, 0}, {0xBB, XK_equal, 0}, {0xBC, XK_comma, 0}, {0xBD, XK_minus, 0},
    {0xBE, XK_period, 0}, {0xBF, XK_slash, 0}, {0xC0, XK_grave, 0},
    {0xDB, XK_bracketleft, 0}, {0xDC, XK_backslash, 0}, {0xDD, XK_bracketright, 0},
    {0xDE, XK_apostrophe, 0}, {0xE2, XK_less, 0},
};

const VkKeysym* find_vk(std::uint8_t vk) {
    for (const auto& row : vk_keysym_table) {
        if (row.vk == vk) return &row;
    }
    return nullptr;
}

// Mouse "virtual keys" and the X buttons behind them.
constexpr std::pair<int, unsigned> vk_buttons[] = {{1, 1}, {2, 3}, {4, 2}, {5, 8}, {6, 9}};

// The process-wide X keyboard: made on first use, never destroyed (its
// listener thread runs until the process ends).
class Keyboard {
public:
    static Keyboard* instance() {
        static Keyboard* keyboard = [] {
            auto* k = new Keyboard();
            if (!k->open()) {
                delete k;
                return static_cast<Keyboard*>(nullptr);
            }
            return k;
        }();
        return keyboard;
    }

    void send(std::uint8_t vk, std::uint32_t flags) {
        const bool extended = flags & platform::key_event_extended;
        const bool press = !(flags & platform::key_event_up);
        int keycode = extended && vk == 0x0D ? keypad_enter_code_.load() : primary_code_[vk].load();
        {
            std::lock_guard lock(inject_mutex_);
            // A key-up goes to the key its key-down went to, even when the
            // layout changed in between; otherwise that key would stay down.
            std::uint8_t& pressed = pressed_code_[vk + (extended ? 256 : 0)];
            if (press) {
                pressed = static_cast<std::uint8_t>(keycode);
            } else if (pressed != 0) {
                keycode = std::exchange(pressed, 0);
            }
            if (keycode == 0) return;
            // The table shows the key as sent at once, so a query right after
            // the send agrees with the server; the listener then skips the raw
            // event this send causes (it could otherwise arrive after a later
            // send and briefly undo it).
            if (raw_events_) own_sends_[keycode].push(press);
            xtest_down_[keycode] = press;
            XTestFakeKeyEvent(inject_, static_cast<unsigned>(keycode), press ? True : False, CurrentTime);
            // Sent now, not batched with a later event; no round trip, so the
            // time between two events is the caller's pause, not the caller's
            // pause plus a reply's latency.
            XFlush(inject_);
        }
    }

    // Changes are heard only through the listener's raw events.
    bool signals_changes() const { return raw_events_; }

    std::uint64_t changes() const { return change_signal_.count(); }

    std::int64_t heard(std::int32_t code) const {
        if (!raw_events_ || code < 0 || code > 255) return 0;
        for (const auto& [vk, button] : vk_buttons) {
            if (vk == code) return button_heard_[button].load(std::memory_order_relaxed);
        }
        return std::max(heard_[primary_code_[code].load(std::memory_order_relaxed)].load(std::memory_order_relaxed),
                        heard_[second_code_[code].load(std::memory_order_relaxed)].load(std::memory_order_relaxed));
    }

    void wait_for_change(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting) {
        change_signal_.wait(seen, ms, keep_waiting);
    }

    void wake_waiters() { change_signal_.wake(); }

    bool down(std::int32_t code) {
        if (code < 0 || code > 255) return false;
        for (const auto& [vk, button] : vk_buttons) {
            if (vk == code) return button_down_[button].load(std::memory_order_relaxed);
        }
        const int first = primary_code_[code].load(std::memory_order_relaxed);
        const int second = second_code_[code].load(std::memory_order_relaxed);
        if (!raw_events_) return query_keymap(first, second);
        return keycode_down(first) || keycode_down(second);
    }

private:
    // The tool's own sends whose raw events have not come back yet, for one
    // keycode, oldest first: whether each was a press. One writer (send,
    // under inject_mutex_) and one reader (the listener), so no lock.
    class OwnSends {
    public:
        void push(bool press) {
            const unsigned tail = tail_.load(std::memory_order_relaxed);
            // Full only after many sends without an event: the next events
            // of this key then count as someone else's, which ends right.
            if (tail - head_.load(std::memory_order_acquire) == slots) return;
            press_[tail % slots] = press;
            tail_.store(tail + 1, std::memory_order_release);
        }
        // An event of the XTest keyboard: ours if one of our sends in the same
        // direction is waiting. Sends before it that the server turned into no
        // event (a modifier pressed while already down) are dropped with it,
        // since the server keeps our sends in order.
        bool take(bool press) {
            unsigned head = head_.load(std::memory_order_relaxed);
            const unsigned tail = tail_.load(std::memory_order_acquire);
            while (head != tail) {
                const bool sent = press_[head % slots];
                head_.store(++head, std::memory_order_release);
                if (sent == press) return true;
            }
            return false;
        }

    private:
        static constexpr unsigned slots = 16;
        std::array<bool, slots> press_{};
        std::atomic<unsigned> head_{0}, tail_{0};
    };

    bool keycode_down(int keycode) const {
        if (keycode == 0) return false;
        return seeded_down_[keycode].load(std::memory_order_relaxed) ||
               device_down_[keycode].load(std::memory_order_relaxed) ||
               xtest_down_[keycode].load(std::memory_order_relaxed);
    }

    bool open() {
        XInitThreads();
        x11_connection_lost::end_process_on_loss();  // a broken connection ends the process at once
        inject_ = XOpenDisplay(nullptr);
        if (!inject_) return false;
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(inject_, &event_base, &error_base, &major, &minor)) {
            XCloseDisplay(inject_);
            inject_ = nullptr;
            return false;
        }
        build_codes(inject_);
        listen_ = XOpenDisplay(nullptr);
        raw_events_ = listen_ && select_raw_events();
        if (!raw_events_) {
            if (listen_) XCloseDisplay(listen_);
            listen_ = nullptr;
            return true;
        }
        seed_state();
        std::thread([this] {
            platform::name_current_thread("x listener");
            // It wakes the resting monitor: detection runs through it, so it
            // runs ahead of a busy game like the monitor (refused: as before).
            platform::make_current_thread_time_critical();
            listen_loop();
        }).detach();
        return true;
    }

    void build_codes(Display* display) {
        for (int vk = 0; vk < 256; ++vk) {
            const VkKeysym* row = find_vk(static_cast<std::uint8_t>(vk));
            primary_code_[vk] = row ? XKeysymToKeycode(display, row->sym) : 0;
            second_code_[vk] = row && row->second ? XKeysymToKeycode(display, row->second) : 0;
        }
        keypad_enter_code_ = XKeysymToKeycode(display, XK_KP_Enter);
    }

    bool select_raw_events() {
        int opcode, event, error;
        if (!XQueryExtension(listen_, "XInputExtension", &opcode, &event, &error)) return false;
        // The server answers with the highest version both sides know.
        int major = 2, minor = 2;
        if (XIQueryVersion(listen_, &major, &minor) != Success) return false;
        if (major < 2 || (major == 2 && minor < 1)) return false;
        xi_opcode_ = opcode;
        find_xtest_keyboards();
        unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(raw_bits, XI_RawKeyPress);
        XISetMask(raw_bits, XI_RawKeyRelease);
        XISetMask(raw_bits, XI_RawButtonPress);
        XISetMask(raw_bits, XI_RawButtonRelease);
        // Devices come and go (a keyboard plugged in, a new master with its
        // own XTest keyboard): the server tells only those who listen on all.
        unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchy_bits, XI_HierarchyChanged);
        XIEventMask masks[] = {{XIAllMasterDevices, sizeof(raw_bits), raw_bits},
                               {XIAllDevices, sizeof(hierarchy_bits), hierarchy_bits}};
        XISelectEvents(listen_, DefaultRootWindow(listen_), masks, 2);
        // Layout changes: XKB clients are told through XKB events, not the
        // core MappingNotify.
        int xkb_opcode, xkb_error, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
        if (XkbQueryExtension(listen_, &xkb_opcode, &xkb_event_, &xkb_error, &xkb_major, &xkb_minor)) {
            const unsigned long changes = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
            XkbSelectEvents(listen_, XkbUseCoreKbd, changes, changes);
        } else {
            xkb_event_ = -1;
        }
        XSync(listen_, False);
        return true;
    }

    // The XTest keyboards: the devices every XTest client's key events come
    // from, ours included. Any other device's events are never ours.
    void find_xtest_keyboards() {
        xtest_keyboard_.fill(false);
        const Atom xtest = XInternAtom(listen_, "XTEST Device", True);
        if (xtest == None) return;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(listen_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            const int id = devices[i].deviceid;
            if (devices[i].use != XISlaveKeyboard || id < 0 || id >= static_cast<int>(xtest_keyboard_.size())) continue;
            int properties = 0;
            Atom* names = XIListProperties(listen_, id, &properties);
            for (int p = 0; p < properties; ++p) xtest_keyboard_[id] = xtest_keyboard_[id] || names[p] == xtest;
            if (names) XFree(names);
        }
        if (devices) XIFreeDeviceInfo(devices);
    }

    // The whole keyboard mapping changed: drop what Xlib has cached of it
    // and look every virtual-key code up again.
    void reload_codes() {
        XMappingEvent all{};
        all.type = MappingNotify;
        all.display = listen_;
        all.request = MappingKeyboard;
        int min_code = 8, max_code = 255;
        XDisplayKeycodes(listen_, &min_code, &max_code);
        all.first_keycode = min_code;
        all.count = max_code - min_code + 1;
        XRefreshKeyboardMapping(&all);
        build_codes(listen_);
    }

    // The state as of now; raw events already queued (they happened after
    // the selection) are applied on top of it in order, which ends right.
    void seed_state() {
        char keys[32];
        XQueryKeymap(listen_, keys);
        for (int code = 0; code < 256; ++code) seeded_down_[code] = (keys[code / 8] >> (code % 8)) & 1;
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(listen_, DefaultRootWindow(listen_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        button_down_[1] = mask & Button1Mask;
        button_down_[2] = mask & Button2Mask;
        button_down_[3] = mask & Button3Mask;
    }

    void listen_loop() {
        for (;;) {
            XEvent event;
            XNextEvent(listen_, &event);
            // As the change reached the program: the monitor's detection counts from here.
            const std::int64_t received_ns = platform::precise_now_ns();
            if (event.type == MappingNotify || (xkb_event_ >= 0 && event.type == xkb_event_)) {
                reload_codes();
                continue;
            }
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) continue;
            if (!XGetEventData(listen_, cookie)) continue;
            const int type = cookie->evtype;
            if (type == XI_HierarchyChanged) {
                XFreeEventData(listen_, cookie);
                find_xtest_keyboards();
                continue;
            }
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            const int detail = raw->detail;
            const int source = raw->sourceid;
            XFreeEventData(listen_, cookie);
            switch (type) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease:
                if (detail >= 0 && detail < 256) key_event(detail, type == XI_RawKeyPress, source, received_ns);
                break;
            case XI_RawButtonPress:
            case XI_RawButtonRelease:
                if (detail >= 0 && detail < 16) {
                    button_down_[detail] = type == XI_RawButtonPress;
                    button_heard_[detail] = received_ns;
                    signal_change();
                }
                break;
            }
        }
    }

    void key_event(int keycode, bool press, int source, std::int64_t received_ns) {
        // A key down at the start is let go by whichever device holds it.
        if (!press) seeded_down_[keycode] = false;
        const bool xtest = source >= 0 && source < static_cast<int>(xtest_keyboard_.size()) && xtest_keyboard_[source];
        if (!xtest) {
            device_down_[keycode] = press;
        } else if (own_sends_[keycode].take(press)) {
            return;  // ours: the table has had it since the send
        } else {
            // Another XTest client's (a remote desktop, an automation tool):
            // it shares the one XTest keyboard, so its let-go is ours too.
            xtest_down_[keycode] = press;
        }
        heard_[keycode] = received_ns;
        signal_change();
    }

    // After the table shows the change, so a waiter woken by it reads it.
    void signal_change() { change_signal_.changed(); }

    // Without XInput2: one round trip per query.
    bool query_keymap(int first, int second) {
        char keys[32];
        {
            std::lock_guard lock(inject_mutex_);
            XQueryKeymap(inject_, keys);
        }
        auto bit = [&](int code) { return code != 0 && ((keys[code / 8] >> (code % 8)) & 1); };
        return bit(first) || bit(second);
    }

    Display* inject_ = nullptr;
    Display* listen_ = nullptr;
    std::mutex inject_mutex_;
    // The key each code's last key-down went to, by code (+256 when sent
    // extended); guarded by inject_mutex_.
    std::array<std::uint8_t, 512> pressed_code_{};
    bool raw_events_ = false;
    int xi_opcode_ = 0;
    // By device id; the listener's alone.
    std::array<bool, 256> xtest_keyboard_{};
    int xkb_event_ = -1;
    std::array<std::atomic<std::uint8_t>, 256> primary_code_{};
    std::array<std::atomic<std::uint8_t>, 256> second_code_{};
    std::atomic<std::uint8_t> keypad_enter_code_{0};
    // Keys down by keycode, kept apart by where the change came from, as
    // the server keeps them per device: a key reads down while any holds it.
    std::array<std::atomic<bool>, 256> seeded_down_{};  // at open, source unknown
    std::array<std::atomic<bool>, 256> device_down_{};  // keyboards other than XTest's
    std::array<std::atomic<bool>, 256> xtest_down_{};   // the XTest keyboard: our sends and others'
    std::array<OwnSends, 256> own_sends_{};
    std::array<std::atomic<bool>, 16> button_down_{};
    // When each keycode's (button's) last change from outside was received;
    // keycode 0 (a code with no key) is never heard, so reads 0.
    std::array<std::atomic<std::int64_t>, 256> heard_{};
    std::array<std::atomic<std::int64_t>, 16> button_heard_{};
    // Key and button changes heard from others; waiters sleep on the signal.
    KeyChangeSignal change_signal_;
};

}  // namespace

// The keyboard half of the X11 backend, as the Linux program's input
// choice calls it (x11_keyboard.h).
bool server_reachable() {
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

void send_key_event(std::uint8_t vk, std::uint32_t flags) {
    // The X server takes key codes, not scan codes: the virtual-key code and
    // the extended flag pick the key on the active layout.
    if (auto* keyboard = Keyboard::instance()) keyboard->send(vk, flags);
}

bool is_key_down(std::int32_t code) {
    auto* keyboard = Keyboard::instance();
    return keyboard && keyboard->down(code);
}

bool key_changes_signalled() {
    auto* keyboard = Keyboard::instance();
    return keyboard && keyboard->signals_changes();
}

std::uint64_t key_change_count() {
    auto* keyboard = Keyboard::instance();
    return keyboard && keyboard->signals_changes() ? keyboard->changes() : 0;
}

std::int64_t key_heard_ns(std::int32_t code) {
    auto* keyboard = Keyboard::instance();
    return keyboard ? keyboard->heard(code) : 0;
}

void wait_for_key_change(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting) {
    auto* keyboard = Keyboard::instance();
    if (keyboard && keyboard->signals_changes()) {
        keyboard->wait_for_change(seen, ms, keep_waiting);
    } else {
        platform::sleep_ms(ms);
    }
}

void wake_key_waiters() {
    if (auto* keyboard = Keyboard::instance()) keyboard->wake_waiters();
}

}  // namespace x11_keyboard
