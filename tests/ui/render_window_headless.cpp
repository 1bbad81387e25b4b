// The headless RenderWindow: the window's side is played by the test's
// script, the clock is the simulation's, and the GUI context is the one
// AppShell made, set up for logging instead of rendering.
#include "app/render_window.h"

#include "headless_window.h"
#include "platform/platform.h"

#include <algorithm>
#include <utility>

namespace headless {

WindowScript& window_script() {
    static WindowScript script;
    return script;
}

}  // namespace headless

using headless::window_script;

struct RenderWindow::Impl {
    bool backends = false;
    bool quit = false;
    bool input = false;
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
std::vector<FontFile> RenderWindow::font_candidates() {
    return {{HOOPWRIGHT_TEST_CJK_FONT, HOOPWRIGHT_TEST_CJK_FONT_INDEX}};
}

bool RenderWindow::init_gui_backends(std::string& failure) {
    if (!window_script().backends_result) {
        failure = "the GUI backend could not be set up (scripted)";
        return false;
    }
    headless::prepare_context(ImVec2(400, 600), true);
    impl_->backends = true;
    return true;
}

void RenderWindow::create_render_target() {}
void RenderWindow::release_render_target() {}
void RenderWindow::apply_pending_resize() {}

void RenderWindow::begin_frame() {
    auto& script = window_script();
    script.calls.push_back("frame");
    script.frame_times.push_back(platform::now_ms());
    if (script.before_frame) script.before_frame(script.frames);
    headless::begin_logged_frame();
}

void RenderWindow::end_frame() {
    auto& script = window_script();
    script.last_frame = headless::end_logged_frame();
    ++script.frames;
    if (script.after_frame) script.after_frame(script.last_frame);
}

void RenderWindow::present_frame() {
    auto& script = window_script();
    script.present_times.push_back(platform::now_ms());
    if (headless::serve_texture_requests() > 0) script.texture_work_times.push_back(platform::now_ms());
}

bool RenderWindow::take_redraw() { return std::exchange(window_script().redraw_requested, false); }

bool RenderWindow::process_one_message() {
    auto& script = window_script();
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
    return false;
}

bool RenderWindow::quit_received() const { return impl_->quit; }

void RenderWindow::request_close() { window_script().close_requested = true; }

bool RenderWindow::take_input() { return std::exchange(impl_->input, false); }

bool RenderWindow::minimised() {
    auto& script = window_script();
    if (script.minimised_checks == 0) return false;
    --script.minimised_checks;
    return true;
}

bool RenderWindow::can_be_seen() { return true; }

void RenderWindow::wait_for_input(std::uint32_t timeout_ms) {
    auto& script = window_script();
    const std::int64_t start = platform::now_ms();
    const std::int64_t until = start + timeout_ms;
    if (script.input_at >= start && script.input_at < until) {
        platform::sleep_ms(static_cast<std::uint32_t>(script.input_at - start));
        script.input_at = -1;
        ++script.queued_messages;
        impl_->input = true;
        script.calls.push_back("woken after " + std::to_string(platform::now_ms() - start));
        return;
    }
    platform::sleep_ms(timeout_ms);
    script.calls.push_back("wait " + std::to_string(timeout_ms));
}

void RenderWindow::show_startup_failure(const std::string& text) { window_script().startup_failure = text; }

void RenderWindow::shutdown_gui() {
    auto& script = window_script();
    script.calls.push_back("shutdown_gui");
    if (script.on_shutdown_gui) script.on_shutdown_gui();
    if (impl_->backends) headless::release_textures();
    impl_->backends = false;
}

void RenderWindow::release_device() { window_script().calls.push_back("release_device"); }

void* executable_module_handle() { return nullptr; }
const wchar_t* process_command_line() { return L""; }
