#include "ui/key_capture.h"

#include "config/config_store.h"
#include "config/key_names.h"
#include "feedback/panel_refresh.h"
#include "macro/key_injector.h"
#include "platform/key_codes.h"

#include <imgui.h>

#include <array>
#include <system_error>

namespace {

constexpr std::uint32_t opening_pause_ms = 200;
constexpr std::uint32_t pass_pause_ms = 10;
// Codes 1..7 (the mouse buttons among them) and 255 are never captured, so
// the click that opens the popup or presses "取消" never rebinds a key.
constexpr KeyCode first_code = 8;
constexpr KeyCode last_code = 254;

// Down by the user's hand: a key the tool itself holds at this moment (the
// boost key of a dunk the user just started with the current shortcut, say)
// is not the user's choice, and binding it would make the tool wait for the
// very key it holds. The ledger is asked before and after the key state: a
// key the tool lets go of between the two reads (it reads down, and is no
// longer held) and one it presses between them (held after) both count as
// the tool's, since the ledger covers each key from before its key-down to
// after its key-up.
bool down_by_user(KeyCode code) {
    const bool held_before = KeyInjector::is_held(code);
    const bool down = platform::is_key_down(code);
    return down && !held_before && !KeyInjector::is_held(code);
}

}  // namespace

KeyCapture::~KeyCapture() { stop_and_wait(); }

void KeyCapture::stop_and_wait() {
    stop();
    if (capture_thread_.joinable()) capture_thread_.join();
}

void KeyCapture::draw_popup(const char* label, KeyField* field) {
    if (ImGui::BeginPopupModal(label, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("请按下要使用的按键……");
        ImGui::Text("当前选择：%s", key_display_name(key_code_of(field->load())).c_str());
        if (!capturing_.load()) start(field);
        if (ImGui::Button("取消", ImVec2(0, 0))) {
            stop();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
        return;
    }
    // Closed by something other than "取消": end a capture still aimed at it.
    std::lock_guard lock(capture_lock_);
    if (capturing_.load() && target_ == field) {
        capturing_ = false;
        target_ = nullptr;
    }
}

void KeyCapture::stop() {
    std::lock_guard lock(capture_lock_);
    if (capturing_.load()) {
        capturing_ = false;
        target_ = nullptr;
    }
}

void KeyCapture::start(KeyField* field) {
    // The earlier thread has been told to stop; it ends after its pause or
    // one more pass. Not under the lock: it takes the lock when it finds a key.
    if (capture_thread_.joinable()) capture_thread_.join();
    std::lock_guard lock(capture_lock_);
    capturing_ = true;
    target_ = field;
    try {
        capture_thread_ = platform::Thread("capture", [this] { run(); });
    } catch (const std::system_error&) {
        // No thread behind the flag: clear it, so the next frame tries again.
        capturing_ = false;
        target_ = nullptr;
    }
}

void KeyCapture::run() {
    platform::sleep_ms(opening_pause_ms);
    // Keys already down now (held when the popup opened, or pressed during
    // the pause) count only once they have been released and pressed again.
    std::array<bool, 256> was_down{};
    for (KeyCode code = first_code; code <= last_code; ++code) was_down[code] = down_by_user(code);
    while (capturing_.load()) {
        for (KeyCode code = first_code; code <= last_code; ++code) {
            const bool down = down_by_user(code);
            if (down && !was_down[code]) {
                std::lock_guard lock(capture_lock_);
                if (target_ != nullptr) {
                    target_->store(code);
                    ConfigStore::save();
                    capturing_ = false;
                    target_ = nullptr;
                    PanelRefresh::request();  // the popup and the list show the new key
                    return;
                }
            }
            was_down[code] = down;
        }
        platform::sleep_ms(pass_pause_ms);
    }
}
