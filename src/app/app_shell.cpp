#include "app/app_shell.h"
#include "platform/window_identity.h"

#include "app/close_signals.h"
#include "app/gui_font.h"
#include "app/single_instance.h"

#include "config/config_store.h"
#include "info/software_info.h"
#include "info/software_info_client.h"
#include "feedback/panel_refresh.h"
#include "feedback/sound_cues.h"
#include "macro/game_filter.h"
#include "macro/key_injector.h"
#include "macro/timing_record.h"
#include "config/options_store.h"
#include "config/player_options.h"
#include "ui/control_panel.h"

#include <curl/curl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace {

constexpr std::uint32_t startup_delay_ms = 2000;
constexpr KeyCode enter_key = 13;
constexpr int show_default = 10;
constexpr std::int32_t software_id = 3;

// The window: 400 x 600 at (100, 100), frame included.
constexpr int window_x = 100, window_y = 100;
constexpr int window_width = 400, window_height = 600;
constexpr float font_size = 18.0f;
constexpr const char* builtin_font_line =
    "面板使用内置字体：系统中没有找到可用的中文字体（例如 Wine/Proton 的新环境）；公告中个别字可能显示为 ?";
// Behind the panel where it draws nothing.
constexpr float clear_colour[4] = {0.45f, 0.55f, 0.60f, 1.00f};

// Pacing. Presenting waits for the vertical blank on a real display; where
// it does not (a virtual display) frames start at most once per slot, and
// 16 ms is the whole-millisecond slot that never holds back a 60 Hz vsync.
// For a second after input the panel draws every slot (hover, presses,
// popups opening); after that it draws only when something it shows can
// have changed, and sleeps in between without a timeout: a tool behind a
// game for hours must cost nothing at rest.
constexpr std::int64_t frame_slot_ms = 16;
constexpr std::int64_t quiet_after_ms = 1000;

// Waits `ms`, ending early on a close request (the signal watcher wakes
// PanelRefresh's waker). False when one came, before or during the wait.
bool pause_unless_closing(std::uint32_t ms) {
    platform::Wakeup woken;
    PanelRefresh::set_waker([&woken] { woken.notify(); });
    const std::int64_t end = platform::now_ms() + ms;
    for (std::int64_t now = platform::now_ms(); !close_signals::requested() && now < end; now = platform::now_ms()) {
        woken.wait_ms(static_cast<std::uint32_t>(end - now));
    }
    PanelRefresh::set_waker({});
    return !close_signals::requested();
}

}  // namespace

AppShell::~AppShell() { shutdown(); }

int AppShell::fail_start(const std::string& what) {
    const std::string line = "启动失败：" + what;
    platform::diagnostic_line(line);
    render_window.show_startup_failure(line);
    shutdown();
    return 1;
}

int AppShell::run(void* module_handle) {
    gui_thread_.claim();
    // Blocking, before any window exists; on failure the version stays empty.
    // A close request cuts it short and ends the tool before its window.
    SoftwareInfoClient::fetch(software_id, close_signals::requested);
    if (close_signals::requested()) {
        shutdown();
        return 0;
    }
    const WindowPlacement placement{window_identity::title_prefix + software_info.version, window_x, window_y, window_width, window_height};
    std::string failure;
    if (!render_window.create(module_handle, placement, failure) || !set_up_gui(failure)) return fail_start(failure);
    // Cues and the game-only filter are ready before the first switch; a
    // player that cannot start only costs the cues.
    SoundCues::start();
    GameFilter::start();
    // Changes made by other threads wake the frame loop from here on; the
    // first frame shows whatever came before.
    PanelRefresh::set_waker([this] { render_window.wake(); });
    PanelRefresh::take();
    // Without the monitor the tool cannot react to hotkeys: give up.
    if (!monitor.start()) return fail_start("the hotkey monitor thread could not be started");
    tray.start(render_window);
    frame_loop();
    shutdown();
    return 0;
}

bool AppShell::set_up_gui(std::string& failure) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    gui_context_ = true;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Kept for the context's life: the library holds only the pointer.
    gui_settings_file_ = render_window.gui_settings_file();
    io.IniFilename = gui_settings_file_.empty() ? nullptr : gui_settings_file_.c_str();
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    // The panel's Chinese needs a CJK face: the first font file the system
    // offers that loads, else the face its font mapper gives, else the
    // program's own (which has the panel's texts, not every character of an
    // announcement: hence the line on stderr).
    const ImWchar* ranges = io.Fonts->GetGlyphRangesChineseSimplifiedCommon();
    bool font = false;
    for (const FontFile& file : render_window.font_candidates()) {
        if (gui_font::add_mapped(io, file.path.c_str(), file.face, font_size, ranges)) {
            font = true;
            break;
        }
    }
    if (!font) {
        const FontBytes system = render_window.mapped_system_font();
        font = !system.bytes.empty() && gui_font::add_copy(io, system.bytes, system.face, font_size, ranges);
    }
    if (!font) {
        font = gui_font::add_builtin(io, font_size) != nullptr;
        platform::diagnostic_line(font ? builtin_font_line : "面板无法载入任何中文字体");
    }
    if (!font) {
        ImFontConfig config;
        config.SizePixels = font_size;
        io.Fonts->AddFontDefault(&config);
    }
    ImGui::StyleColorsDark();
    return render_window.init_gui_backends(failure);
}

std::uint32_t AppShell::idle_wait_ms() {
    HW_ASSERT(gui_thread_.is_current());
    const std::int64_t now = platform::now_ms();
    WindowInbox& inbox = render_window.inbox;
    if (inbox.take_input()) {
        last_input_ms_ = now;
        input_since_frame_ = true;
    }
    if (PanelRefresh::take()) {
        frame_owed_ = true;
        elevation_owed_ = true;  // the program in front may have changed
    }
    const std::uint32_t rest = follow_elevation(now);
    // Nobody would see a frame: the renderer is let go of, and the restore,
    // the showing or the uncovering asks for the next one.
    if (!window_visible()) {
        if (!render_window.renderer_released()) render_window.release_renderer();
        return rest;
    }
    if (render_window.renderer_released() && restore_began_ns_ < 0) restore_began_ns_ = platform::precise_now_ns();
    if (!inbox.can_be_seen()) {
        const std::uint32_t until_check = check_covered(now);
        if (!inbox.can_be_seen()) return std::min(rest, until_check);
    }
    covered_check_at_ms_ = -1;
    const bool busy = now - last_input_ms_ < quiet_after_ms;
    if (!busy && !frame_owed_ && !frame_changed_ && !inbox.redraw_wanted()) return rest;
    if (drew_a_frame_ && now - last_frame_ms_ < frame_slot_ms) {
        return std::min(rest, static_cast<std::uint32_t>(frame_slot_ms - (now - last_frame_ms_)));
    }
    last_frame_ms_ = now;
    drew_a_frame_ = true;
    frame_owed_ = false;
    return 0;
}

std::uint32_t AppShell::check_covered(std::int64_t now) {
    if (covered_check_at_ms_ < 0) covered_check_at_ms_ = now + covered_check_ms;
    if (now >= covered_check_at_ms_) {
        render_window.check_covered();
        covered_check_at_ms_ = now + covered_check_ms;
    }
    return static_cast<std::uint32_t>(covered_check_at_ms_ - now);
}

std::uint32_t AppShell::follow_elevation(std::int64_t now) {
    if (!elevation_owed_) return wait_without_timeout;
    if (const std::int64_t left = elevation.ms_until_next_ask(now); left > 0) return static_cast<std::uint32_t>(left);
    const ElevationWatch::Warning shown = elevation.warning();
    elevation.poll(now);
    elevation_owed_ = false;
    if (elevation.warning() != shown) frame_owed_ = true;
    return wait_without_timeout;
}

// Making a frame is cheap next to drawing it (the renderer, the display),
// so only a frame that can look different is drawn and presented: the
// first, one after input, one the window system asks for, one with texture
// work for the renderer, one whose draw data differs from the last
// presented. Any other keeps the picture on screen, which is the same. A
// frame that changed is followed by one more (the library may need a second
// frame to settle a layout, a popup's size, a closing popup); the panel
// rests after a frame that changed nothing.
bool AppShell::frame_must_be_presented() {
    const bool input = std::exchange(input_since_frame_, false);
    const bool redraw = render_window.inbox.take_redraw();
    const ImDrawData* frame = ImGui::GetDrawData();
    if (!frame) return true;
    // Always taken, so it stays that of the last presented frame.
    const bool differs = presented_.changed(*frame);
    frame_changed_ = differs || textures_pending(*frame);
    return frame_changed_ || input || redraw;
}

bool AppShell::window_visible() const { return !render_window.inbox.is_minimised() && !render_window.inbox.is_hidden(); }

bool AppShell::restore_renderer() {
    if (!render_window.renderer_released()) return true;
    std::string failure;
    if (render_window.restore_renderer(failure)) {
        restore_failed_ = false;
        return true;
    }
    // Said once per restore; the next frame that is due tries again.
    if (!restore_failed_) platform::diagnostic_line("面板无法重新开始绘制：" + failure);
    restore_failed_ = true;
    return false;
}

void AppShell::make_frame() {
    HW_ASSERT(gui_thread_.is_current());
    if (!restore_renderer()) return;
    if (int width = 0, height = 0; render_window.inbox.take_resize(width, height)) {
        render_window.resize_buffers(width, height);
    }
    render_window.new_frame();
    ImGui::NewFrame();
    ControlPanel::draw(key_capture, &elevation);
    ImGui::Render();
    if (frame_must_be_presented()) {
        render_window.present_frame(clear_colour);
        if (restore_began_ns_ >= 0) {
            if (restore_to_frame_ns_.size() == kept_restores) restore_to_frame_ns_.erase(restore_to_frame_ns_.begin());
            restore_to_frame_ns_.push_back(platform::precise_now_ns() - restore_began_ns_);
            restore_began_ns_ = -1;
        }
    }
}

std::string AppShell::restore_report() const {
    std::string report;
    for (const std::int64_t ns : restore_to_frame_ns_) report += "restore_to_frame_us " + std::to_string(ns / 1000) + "\n";
    return report;
}

void AppShell::frame_loop() {
    last_input_ms_ = platform::now_ms();  // the first second counts as busy
    bool closing = false;
    for (;;) {
        // An elevated copy has started, a close signal came or the icon's
        // menu chose 退出: the window closes the normal way, so the keys
        // the tool holds are let go.
        if ((elevation.quit_requested() || close_signals::requested() || quit_chosen_) && !closing) {
            closing = true;
            render_window.request_close();
        }
        // Waiting messages first, one per iteration; a frame only when none is.
        if (!render_window.process_one_message()) {
            // After each wake-up, before anything waits again: a switch made
            // anywhere has woken the loop, so the icon follows within the
            // pass.
            if (tray.follow(render_window)) {
                quit_chosen_ = true;
                continue;
            }
            if (const std::uint32_t wait = idle_wait_ms(); wait != 0) {
                render_window.wait_for_input(wait);
            } else {
                make_frame();
            }
        }
        if (render_window.quit_received()) break;
    }
}

void AppShell::shutdown() {
    if (shut_down_) return;
    HW_ASSERT(gui_thread_.is_free() || gui_thread_.is_current());
    shut_down_ = true;
    key_capture.stop_and_wait();
    // No stuck keys after exit: the boost key, a held dunk key and anything
    // else the tool pressed get their key-up before the end.
    monitor.stop();
    // Keys let go: a further signal may end the process at once from here
    // on, whatever is left of the shutdown.
    close_signals::keys_let_go();
    // After the monitor: nothing queues cues any more.
    SoundCues::stop();
    GameFilter::stop();
    // Before the window goes: a late request only sets the flag.
    PanelRefresh::set_waker({});
    tray.stop(render_window);
    render_window.shutdown_gui();
    if (gui_context_ && ImGui::GetCurrentContext()) ImGui::DestroyContext();
    gui_context_ = false;
    render_window.release_device();
}

int app_main(void* module_handle, void* /*previous_instance*/, const wchar_t* /*command_line*/,
             int /*show_command*/) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ConfigStore::load();
    AppShell shell;
    const int exit_code = shell.run(module_handle);
    // For the bench only: the tool's own figures, to set beside an outside
    // recorder's of the same presses. Players never set it.
    if (const char* path = std::getenv("HOOPWRIGHT_TIMING_RECORD"); path && *path) {
        std::ofstream(path, std::ios::binary) << TimingRecord::report();
    }
    // Also the bench's: how long each restore took to show the panel again.
    if (const char* path = std::getenv("HOOPWRIGHT_RESTORE_RECORD"); path && *path) {
        std::ofstream(path, std::ios::binary) << shell.restore_report();
    }
    return exit_code;
}

int program_main() {
    // Before anything is pressed, loaded, saved or started: a second copy
    // only says so and ends.
    if (!SingleInstance::may_start()) return 0;
    // The player's options first: they choose the keyboard backend (Linux),
    // which the Enter tap below already goes through.
    OptionsStore::load();
    platform::choose_input(player_options.input_backend.load());
    // A close request during the pause ends the tool with nothing pressed.
    if (!pause_unless_closing(startup_delay_ms)) return 0;
    KeyInjector::press_key(enter_key);
    KeyInjector::release_key(enter_key);
    return app_main(executable_module_handle(), nullptr, process_command_line(), show_default);
}
