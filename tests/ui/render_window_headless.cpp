#include "app/render_window.h"

#include "headless_window.h"

namespace headless {

WindowScript& window_script() {
    static WindowScript script;
    return script;
}

}  // namespace headless

using headless::window_script;

struct RenderWindow::Impl {
    ImGuiContext* context = nullptr;
    bool drew_last = false;
    bool quit = false;
};

RenderWindow::RenderWindow() : impl_(std::make_unique<Impl>()) {}
RenderWindow::~RenderWindow() {
    if (impl_->context) ImGui::DestroyContext(impl_->context);
}

bool RenderWindow::create(void*) {
    window_script().calls.push_back("create");
    if (!window_script().create_result) return false;
    impl_->context = headless::create_context(ImVec2(400, 600));
    return true;
}

void RenderWindow::create_render_target() {}
void RenderWindow::release_render_target() {}
void RenderWindow::apply_pending_resize() {}

void RenderWindow::begin_frame() {
    auto& script = window_script();
    script.calls.push_back("frame");
    if (script.before_frame) script.before_frame(script.frames);
    headless::begin_logged_frame();
}

void RenderWindow::end_frame() {
    auto& script = window_script();
    script.last_frame = headless::end_logged_frame();
    ++script.frames;
    impl_->drew_last = true;
    if (script.after_frame) script.after_frame(script.last_frame);
}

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

std::uint32_t RenderWindow::idle_wait_ms() {
    auto& script = window_script();
    std::uint32_t wait = 0;
    if (script.minimised_waits > 0) {
        --script.minimised_waits;
        wait = 10;
    } else if (impl_->drew_last) {
        wait = 16;  // the 60-per-second frame slot
    }
    impl_->drew_last = false;
    if (wait != 0) script.calls.push_back("wait " + std::to_string(wait));
    return wait;
}

void RenderWindow::shutdown_gui() {
    auto& script = window_script();
    script.calls.push_back("shutdown_gui");
    if (script.on_shutdown_gui) script.on_shutdown_gui();
    if (impl_->context) ImGui::DestroyContext(impl_->context);
    impl_->context = nullptr;
}

void RenderWindow::release_device() { window_script().calls.push_back("release_device"); }

void* executable_module_handle() { return nullptr; }
const wchar_t* process_command_line() { return L""; }
