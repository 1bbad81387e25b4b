// The headless RenderWindow: the window's side is played by the test's
// script and reported through the inbox, the clock is the simulation's, and
// the GUI context is the one AppShell made, set up for logging instead of
// rendering: context hooks log every frame the shell makes.
#include "app/render_window.h"

#include "headless_window.h"
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

namespace headless {

WindowScript& window_script() {
    static WindowScript script;
    return script;
}

}  // namespace headless

using headless::window_script;
using headless::WindowEvent;

namespace {

// A wait without timeout that nothing ends in this much virtual time is a
// shell that would sleep for good.
constexpr std::uint32_t stuck_after_ms = 600'000;

// The next scripted message: the earliest, the first given among equals.
// A silent uncovering is no message (it ends no wait).
std::vector<headless::ScheduledEvent>::iterator next_event(headless::WindowScript& script) {
    const auto silent = [](const headless::ScheduledEvent& e) { return e.event == WindowEvent::uncover_silently; };
    auto best = script.events.end();
    for (auto it = script.events.begin(); it != script.events.end(); ++it) {
        if (!silent(*it) && (best == script.events.end() || it->at < best->at)) best = it;
    }
    return best;
}

// The silent uncoverings whose time has come take effect.
void apply_silent_events(headless::WindowScript& script) {
    const std::int64_t now = platform::now_ms();
    std::erase_if(script.events, [&](const headless::ScheduledEvent& e) {
        if (e.event != WindowEvent::uncover_silently || e.at > now) return false;
        script.covered = false;
        return true;
    });
}

}  // namespace

struct RenderWindow::Impl {
    bool backends = false;
    bool quit = false;
    bool renderer_released = false;
    std::vector<ImGuiID> hooks;
    // wake(): ends a wait early, at the virtual time of the call.
    platform::Wakeup woken;
};

RenderWindow::RenderWindow() : impl_(std::make_unique<Impl>()) {}
RenderWindow::~RenderWindow() = default;

bool RenderWindow::create(void*, const WindowPlacement& placement, std::string& failure) {
    auto& script = window_script();
    script.calls.push_back("create");
    script.placement = placement;
    if (!script.create_result) failure = "no window (scripted)";
    return script.create_result;
}

// The program's CJK face, so frames show the panel's Chinese as the program
// does (with the built-in font every such character is the same box).
std::string RenderWindow::gui_settings_file() { return window_script().gui_settings_file; }
FontBytes RenderWindow::mapped_system_font() { return {}; }

std::vector<FontFile> RenderWindow::font_candidates() {
    return {{HOOPWRIGHT_TEST_CJK_FONT, HOOPWRIGHT_TEST_CJK_FONT_INDEX}};
}

bool RenderWindow::init_gui_backends(std::string& failure) {
    if (!window_script().backends_result) {
        failure = "the GUI backend could not be set up (scripted)";
        return false;
    }
    headless::prepare_context(ImVec2(400, 600), true);
    // Every frame the shell makes is logged: its text and items from just
    // after NewFrame to just before Render, handed to the script after it.
    const auto add_hook = [this](ImGuiContextHookType type, ImGuiContextHookCallback callback) {
        ImGuiContextHook hook;
        hook.Type = type;
        hook.Callback = callback;
        impl_->hooks.push_back(ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook));
    };
    add_hook(ImGuiContextHookType_NewFramePost, [](ImGuiContext*, ImGuiContextHook*) { headless::start_frame_log(); });
    add_hook(ImGuiContextHookType_EndFramePre,
             [](ImGuiContext*, ImGuiContextHook*) { window_script().last_frame = headless::finish_frame_log(); });
    add_hook(ImGuiContextHookType_RenderPost, [](ImGuiContext*, ImGuiContextHook*) {
        auto& script = window_script();
        ++script.frames;
        if (script.after_frame) script.after_frame(script.last_frame);
    });
    impl_->backends = true;
    return true;
}

void RenderWindow::resize_buffers(int, int) {}

void RenderWindow::new_frame() {
    auto& script = window_script();
    script.calls.push_back("frame");
    script.frame_times.push_back(platform::now_ms());
    if (script.before_frame) script.before_frame(script.frames);
    if (std::exchange(script.redraw_requested, false)) inbox.redraw();
}

void RenderWindow::present_frame(const float (&)[4]) {
    auto& script = window_script();
    apply_silent_events(script);
    script.present_times.push_back(platform::now_ms());
    if (headless::serve_texture_requests() > 0) script.texture_work_times.push_back(platform::now_ms());
    if (script.covered) inbox.covered();
}

// As the real renderers do: the atlas texture goes with the device, and the
// GUI library asks for it again at the next frame.
void RenderWindow::release_renderer() {
    if (impl_->renderer_released) return;
    for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
        texture->SetTexID(ImTextureID_Invalid);
        texture->SetStatus(ImTextureStatus_Destroyed);
    }
    impl_->renderer_released = true;
    window_script().renderer_calls.push_back("release " + std::to_string(platform::now_ms()));
}

bool RenderWindow::restore_renderer(std::string& failure) {
    if (!impl_->renderer_released) return true;
    auto& script = window_script();
    bool made = true;
    if (!script.restore_results.empty()) {
        made = script.restore_results.front();
        script.restore_results.erase(script.restore_results.begin());
    }
    script.renderer_calls.push_back((made ? "restore " : "restore failed ") + std::to_string(platform::now_ms()));
    if (!made) {
        failure = "no device (scripted)";
        return false;
    }
    impl_->renderer_released = false;
    return true;
}

bool RenderWindow::renderer_released() const { return impl_->renderer_released; }

void RenderWindow::check_covered() {
    auto& script = window_script();
    apply_silent_events(script);
    script.calls.push_back("check covered");
    script.check_times.push_back(platform::now_ms());
    if (script.covered) {
        inbox.covered();
    } else {
        inbox.redraw();
    }
}

bool RenderWindow::process_one_message() {
    auto& script = window_script();
    apply_silent_events(script);
    if (script.close_requested) {
        script.close_requested = false;
        script.calls.push_back("quit");
        impl_->quit = true;
        return true;
    }
    if (script.queued_messages > 0) {
        --script.queued_messages;
        script.calls.push_back("message");
        return true;
    }
    const auto next = next_event(script);
    if (next == script.events.end() || next->at > platform::now_ms()) return false;
    const WindowEvent event = next->event;
    const TrayCommand next_command = next->command;
    script.events.erase(next);
    if (event == WindowEvent::close && script.close_hides) {
        script.calls.push_back("message");
        script.hidden = true;
        inbox.hidden(true);
        return true;
    }
    if (event == WindowEvent::close) {
        script.calls.push_back("quit");
        impl_->quit = true;
        return true;
    }
    script.calls.push_back("message");
    switch (event) {
    case WindowEvent::input: inbox.input(); break;
    case WindowEvent::expose:
        script.covered = false;
        inbox.redraw();
        break;
    case WindowEvent::minimise: inbox.minimised(true); break;
    case WindowEvent::restore: inbox.minimised(false); break;
    case WindowEvent::cover:
        script.covered = true;
        inbox.covered();
        break;
    case WindowEvent::hide:
        script.hidden = true;
        inbox.hidden(true);
        break;
    case WindowEvent::show:
        script.hidden = false;
        inbox.hidden(false);
        break;
    case WindowEvent::tray: inbox.tray_command(next_command); break;
    case WindowEvent::tray_lost: inbox.tray_shown(false); break;
    case WindowEvent::close:
    case WindowEvent::uncover_silently: break;
    }
    return true;
}

bool RenderWindow::quit_received() const { return impl_->quit; }

void RenderWindow::request_close() { window_script().close_requested = true; }

void RenderWindow::wait_for_input(std::uint32_t timeout_ms) {
    auto& script = window_script();
    const std::int64_t start = platform::now_ms();
    const bool bounded = timeout_ms != wait_without_timeout;
    const auto next = next_event(script);
    const bool event_ends_it = next != script.events.end() && (!bounded || next->at < start + timeout_ms);
    if (!bounded && !event_ends_it) {
        // Only another thread's wake() can end this one; without any, the
        // shell would sleep for good.
        if (!impl_->woken.wait_ms(stuck_after_ms)) {
            ADD_FAILURE() << "the shell waited with no timeout and nothing left to wake it";
            script.calls.push_back("stuck");
            script.close_requested = true;
            return;
        }
        script.calls.push_back("requested after " + std::to_string(platform::now_ms() - start));
        return;
    }
    const std::int64_t length = event_ends_it ? std::max<std::int64_t>(next->at - start, 0) : timeout_ms;
    if (impl_->woken.wait_ms(static_cast<std::uint32_t>(length))) {
        script.calls.push_back("requested after " + std::to_string(platform::now_ms() - start));
    } else if (event_ends_it) {
        script.calls.push_back("woken after " + std::to_string(platform::now_ms() - start));
    } else {
        script.calls.push_back("wait " + std::to_string(timeout_ms));
    }
}

void RenderWindow::wake() { impl_->woken.notify(); }

void RenderWindow::add_tray_icon(const TrayView& view) {
    auto& script = window_script();
    script.tray_views.emplace_back(platform::now_ms(), view);
    inbox.tray_shown(script.tray_result);
}

void RenderWindow::update_tray_icon(const TrayView& view) {
    window_script().tray_views.emplace_back(platform::now_ms(), view);
}

void RenderWindow::remove_tray_icon() {
    window_script().tray_removed = true;
    inbox.tray_shown(false);
}

void RenderWindow::set_close_hides(bool hides) { window_script().close_hides = hides; }

void RenderWindow::hide_window() {
    auto& script = window_script();
    script.hide_calls.push_back(platform::now_ms());
    script.hidden = true;
    inbox.hidden(true);
}

void RenderWindow::show_window() {
    auto& script = window_script();
    script.show_calls.push_back(platform::now_ms());
    script.hidden = false;
    inbox.hidden(false);
}

void RenderWindow::show_startup_failure(const std::string& text) { window_script().startup_failure = text; }

void RenderWindow::shutdown_gui() {
    auto& script = window_script();
    script.calls.push_back("shutdown_gui");
    if (script.on_shutdown_gui) script.on_shutdown_gui();
    if (impl_->backends) {
        for (ImGuiID hook : impl_->hooks) ImGui::RemoveContextHook(ImGui::GetCurrentContext(), hook);
        impl_->hooks.clear();
        headless::release_textures();
    }
    impl_->backends = false;
}

void RenderWindow::release_device() { window_script().calls.push_back("release_device"); }

void* executable_module_handle() { return nullptr; }
const wchar_t* process_command_line() { return L""; }
