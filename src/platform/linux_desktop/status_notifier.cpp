#include "platform/linux_desktop/status_notifier.h"

#include "platform/platform.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr std::uint64_t register_timeout_us = 2'000'000;

// The menu, in its order; ids as the bus sees them (0 is the root).
enum MenuId : std::int32_t { root_id = 0, toggle_id, separator_1, single_id, double_id, separator_2, show_id, separator_3, quit_id };

}  // namespace

struct StatusNotifier::Impl {
    sd_bus* bus = nullptr;
    sd_bus_slot* item_slot = nullptr;
    sd_bus_slot* menu_slot = nullptr;
    sd_bus_slot* watcher_slot = nullptr;
    std::string name;
    int event_fd = -1;
    std::vector<Picture> on, off;
    std::function<void()> wake;
    platform::Thread thread;

    // Between the GUI thread and the bus thread.
    std::mutex mutex;
    TrayView wanted;
    bool changed = false;
    bool stopping = false;
    std::vector<TrayCommand> commands;
    std::atomic<bool> shown{false};

    // The bus thread's own (the GUI thread's until the thread starts).
    TrayView served;
    std::uint32_t revision = 1;

    void command(TrayCommand c) {
        {
            const std::lock_guard lock(mutex);
            commands.push_back(c);
        }
        if (wake) wake();
    }
    bool register_with_watcher();
    void serve();
    void announce_change();
    void close_bus();
};

namespace {

StatusNotifier::Impl& self(void* userdata) { return *static_cast<StatusNotifier::Impl*>(userdata); }

// ---- The item's properties, methods and signals ----

int append_pixmaps(sd_bus_message* reply, const std::vector<StatusNotifier::Picture>& pictures) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const StatusNotifier::Picture& p : pictures) {
        if (r < 0) return r;
        // ARGB32 in network byte order.
        std::vector<unsigned char> argb(static_cast<std::size_t>(p.size) * p.size * 4);
        for (std::size_t i = 0; i < argb.size(); i += 4) {
            argb[i] = p.rgba[i + 3];
            argb[i + 1] = p.rgba[i];
            argb[i + 2] = p.rgba[i + 1];
            argb[i + 3] = p.rgba[i + 2];
        }
        r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_append(reply, "ii", p.size, p.size);
        if (r >= 0) r = sd_bus_message_append_array(reply, 'y', argb.data(), argb.size());
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
}

int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                  sd_bus_error*) {
    StatusNotifier::Impl& s = self(userdata);
    const std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", "hoopwright");
    if (p == "Title") return sd_bus_message_append(reply, "s", "Hoopwright");
    // Always active: a passive item is one a host may hide, and the state
    // off must stay in sight.
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (p == "Menu") return sd_bus_message_append(reply, "o", menu_path);
    if (p == "IconPixmap") return append_pixmaps(reply, s.served.tool_on ? s.on : s.off);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return append_pixmaps(reply, {});
    if (p == "ToolTip") {
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = sd_bus_message_append(reply, "s", "");
        if (r >= 0) r = append_pixmaps(reply, {});
        if (r >= 0) r = sd_bus_message_append(reply, "ss", "Hoopwright", s.served.tooltip().c_str());
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName: none.
    return sd_bus_message_append(reply, "s", "");
}

int item_activate(sd_bus_message* call, void* userdata, sd_bus_error*) {
    self(userdata).command(TrayCommand::show_panel);
    return sd_bus_reply_method_return(call, "");
}

int item_ignore(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

const sd_bus_vtable item_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", item_property, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", item_property, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", item_activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", item_ignore, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", item_ignore, 0),
    SD_BUS_METHOD("Scroll", "is", "", item_ignore, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// ---- The menu ----

// One item's properties (a{sv}); the root's when id is 0.
int append_properties(sd_bus_message* m, std::int32_t id, const TrayView& view) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    const auto text = [&](const char* key, const char* value) {
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", key, "s", value);
    };
    const auto toggle = [&](const char* type, bool on) {
        text("toggle-type", type);
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "toggle-state", "i", on ? 1 : 0);
    };
    switch (id) {
    case root_id: text("children-display", "submenu"); break;
    case toggle_id:
        text("label", tray_menu::enable_label);
        toggle("checkmark", view.tool_on);
        break;
    case single_id:
        text("label", tray_menu::single_label);
        toggle("radio", view.single_hand);
        break;
    case double_id:
        text("label", tray_menu::double_label);
        toggle("radio", !view.single_hand);
        break;
    case show_id: text("label", tray_menu::show_label); break;
    case quit_id: text("label", tray_menu::quit_label); break;
    default: text("type", "separator"); break;
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// (ia{sv}av): the item, and for the root its children, each in a variant.
int append_layout(sd_bus_message* m, std::int32_t id, const TrayView& view, bool with_children) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = append_properties(m, id, view);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (with_children && id == root_id) {
        for (std::int32_t child = toggle_id; child <= quit_id && r >= 0; ++child) {
            r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            if (r >= 0) r = append_layout(m, child, view, false);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int menu_get_layout(sd_bus_message* call, void* userdata, sd_bus_error*) {
    StatusNotifier::Impl& s = self(userdata);
    std::int32_t parent = 0, depth = 0;
    int r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r < 0) return r;
    if (parent < root_id || parent > quit_id) parent = root_id;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", s.revision);
    if (r >= 0) r = append_layout(reply, parent, s.served, depth != 0);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int menu_get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error*) {
    StatusNotifier::Impl& s = self(userdata);
    const void* ids = nullptr;
    std::size_t size = 0;
    int r = sd_bus_message_read_array(call, 'i', &ids, &size);
    if (r < 0) return r;
    std::vector<std::int32_t> wanted(size / sizeof(std::int32_t));
    if (size) std::memcpy(wanted.data(), ids, wanted.size() * sizeof(std::int32_t));
    if (wanted.empty()) {
        for (std::int32_t id = root_id; id <= quit_id; ++id) wanted.push_back(id);
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::int32_t id : wanted) {
        if (id < root_id || id > quit_id) continue;
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = append_properties(reply, id, s.served);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int menu_get_property(sd_bus_message*, void*, sd_bus_error* error) {
    return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "GetProperty: use GetGroupProperties");
}

// A click on an item: the same command the Windows menu gives.
void clicked(StatusNotifier::Impl& s, std::int32_t id) {
    switch (id) {
    case toggle_id: s.command(TrayCommand::toggle_tool); break;
    case single_id: s.command(TrayCommand::single_hand); break;
    case double_id: s.command(TrayCommand::two_hand); break;
    case show_id: s.command(TrayCommand::show_panel); break;
    case quit_id: s.command(TrayCommand::quit); break;
    default: break;
    }
}

int menu_event(sd_bus_message* call, void* userdata, sd_bus_error*) {
    std::int32_t id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(call, "is", &id, &event);
    if (r < 0) return r;
    if (event && std::strcmp(event, "clicked") == 0) clicked(self(userdata), id);
    return sd_bus_reply_method_return(call, "");
}

int menu_event_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
    int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
    while (r >= 0) {
        r = sd_bus_message_enter_container(call, 'r', "isvu");
        if (r <= 0) break;
        std::int32_t id = 0;
        const char* event = nullptr;
        r = sd_bus_message_read(call, "is", &id, &event);
        if (r >= 0) r = sd_bus_message_skip(call, "vu");
        if (r >= 0) r = sd_bus_message_exit_container(call);
        if (r >= 0 && event && std::strcmp(event, "clicked") == 0) clicked(self(userdata), id);
    }
    if (r < 0) return r;
    return sd_bus_reply_method_return(call, "ai", 0);
}

int menu_about_to_show(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, "b", 0); }

int menu_about_to_show_group(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "aiai", 0, 0);
}

int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    const std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

const sd_bus_vtable menu_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, 0),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, 0),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, 0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menu_get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menu_get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", menu_get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", menu_event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menu_event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", menu_about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menu_about_to_show_group, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

// A watcher that starts again (the desktop's shell restarted) knows no
// items: the item registers with the new one.
int watcher_changed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    StatusNotifier::Impl& s = self(userdata);
    if (name && std::strcmp(name, watcher_name) == 0 && new_owner && *new_owner) {
        sd_bus_call_method_async(s.bus, nullptr, watcher_name, "/StatusNotifierWatcher", watcher_name,
                                 "RegisterStatusNotifierItem", nullptr, nullptr, "s", s.name.c_str());
    }
    return 0;
}

}  // namespace

bool StatusNotifier::Impl::register_with_watcher() {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, watcher_name, "/StatusNotifierWatcher", watcher_name,
                                           "RegisterStatusNotifierItem");
    if (r >= 0) r = sd_bus_message_append(call, "s", name.c_str());
    if (r >= 0) r = sd_bus_call(bus, call, register_timeout_us, &error, &reply);
    if (r < 0) platform::diagnostic_line(std::string("通知区域图标未能登记：") + (error.message ? error.message : std::strerror(-r)));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return r >= 0;
}

void StatusNotifier::Impl::announce_change() {
    sd_bus_emit_signal(bus, item_path, item_interface, "NewIcon", "");
    sd_bus_emit_signal(bus, item_path, item_interface, "NewToolTip", "");
    sd_bus_emit_signal(bus, menu_path, menu_interface, "LayoutUpdated", "ui", ++revision, 0);
}

void StatusNotifier::Impl::serve() {
    for (;;) {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) {
            // The bus went away: no item any more; the program runs on.
            shown = false;
            if (wake) wake();
            return;
        }
        {
            const std::lock_guard lock(mutex);
            if (stopping) return;
            if (changed) {
                served = wanted;
                changed = false;
                announce_change();
                continue;  // the signals are written by the next process/flush
            }
        }
        sd_bus_flush(bus);
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {event_fd, POLLIN, 0}};
        // No time-out at rest: sd-bus asks for one only while a call of ours
        // waits for its reply.
        std::uint64_t until_us = UINT64_MAX;
        int timeout_ms = -1;
        if (sd_bus_get_timeout(bus, &until_us) >= 0 && until_us != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
            timeout_ms = until_us > now_us ? static_cast<int>((until_us - now_us + 999) / 1000) : 0;
        }
        poll(fds, 2, timeout_ms);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(event_fd, &count, sizeof count);
        }
    }
}

void StatusNotifier::Impl::close_bus() {
    sd_bus_slot_unref(watcher_slot);
    sd_bus_slot_unref(menu_slot);
    sd_bus_slot_unref(item_slot);
    watcher_slot = menu_slot = item_slot = nullptr;
    if (bus) {
        sd_bus_flush(bus);
        sd_bus_close_unref(bus);
        bus = nullptr;
    }
    if (event_fd >= 0) close(event_fd);
    event_fd = -1;
}

StatusNotifier::StatusNotifier() : impl_(std::make_unique<Impl>()) {}
StatusNotifier::~StatusNotifier() { stop(); }

bool StatusNotifier::start(const TrayView& view, std::vector<Picture> on, std::vector<Picture> off,
                           std::function<void()> wake) {
    Impl& s = *impl_;
    s.on = std::move(on);
    s.off = std::move(off);
    s.wake = std::move(wake);
    s.served = s.wanted = view;
    if (sd_bus_open_user(&s.bus) < 0) {
        s.bus = nullptr;
        return false;
    }
    int has_watcher = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error, &reply, "s", watcher_name) >= 0) {
        sd_bus_message_read(reply, "b", &has_watcher);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    s.name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    s.event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const bool ready = has_watcher && s.event_fd >= 0 &&
                       sd_bus_add_object_vtable(s.bus, &s.item_slot, item_path, item_interface, item_vtable, &s) >= 0 &&
                       sd_bus_add_object_vtable(s.bus, &s.menu_slot, menu_path, menu_interface, menu_vtable, &s) >= 0 &&
                       sd_bus_request_name(s.bus, s.name.c_str(), 0) >= 0 &&
                       sd_bus_add_match(s.bus, &s.watcher_slot,
                                        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                        "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                                        watcher_changed, &s) >= 0 &&
                       s.register_with_watcher();
    if (!ready) {
        s.close_bus();
        return false;
    }
    s.shown = true;
    s.thread = platform::Thread("tray bus", [&s] { s.serve(); });
    return true;
}

void StatusNotifier::update(const TrayView& view) {
    Impl& s = *impl_;
    if (s.event_fd < 0) return;
    {
        const std::lock_guard lock(s.mutex);
        s.wanted = view;
        s.changed = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(s.event_fd, &one, sizeof one);
}

std::vector<TrayCommand> StatusNotifier::take_commands() {
    const std::lock_guard lock(impl_->mutex);
    return std::exchange(impl_->commands, {});
}

bool StatusNotifier::shown() const { return impl_->shown; }

void StatusNotifier::stop() {
    Impl& s = *impl_;
    if (s.event_fd < 0) return;
    {
        const std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(s.event_fd, &one, sizeof one);
    if (s.thread.joinable()) s.thread.join();
    s.shown = false;
    s.close_bus();
}
