// Rebinding a key by pressing it: the modal popup that a rebind button opens,
// and the capture thread that polls every key while the popup is open. The
// first key that goes down is written into the field and saved at once; the
// popup stays open and re-arms, so each further key rebinds again, until
// "取消" closes it.
#pragma once

#include "config/key_config.h"
#include "platform/platform.h"

#include <atomic>
#include <mutex>

class KeyCapture {
public:
    KeyCapture() = default;
    // Stops any capture and waits for the capture thread, so that no thread
    // outlives the object.
    ~KeyCapture();
    KeyCapture(const KeyCapture&) = delete;
    KeyCapture& operator=(const KeyCapture&) = delete;

    // GUI thread, once per frame for each rebind button, right after the
    // button and inside the same window, also while the popup is closed.
    // `label` is the popup's identifier and title; `field` is the key field
    // of key_config that the popup rebinds.
    void draw_popup(const char* label, KeyField* field);

    // Ends the active capture, if any, without waiting for its thread, which
    // notices at its next check and ends by itself.
    void stop();

    // Stops any capture and waits until the capture thread, if one runs, has
    // ended. The first step of the program's shutdown; also the destructor.
    void stop_and_wait();

    // True while a capture is active (for tests and diagnostics).
    bool capturing() const { return capturing_.load(); }

private:
    void start(KeyField* field);
    void run();

    platform::Thread capture_thread_;
    std::atomic<bool> capturing_{false};
    KeyField* target_ = nullptr;  // guarded by capture_lock_
    // Guards capturing_/target_ changes and the capture thread's write of the
    // key. Taken before the save lock, never the other way round.
    std::mutex capture_lock_;
};
