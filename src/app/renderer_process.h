// The Linux panel's renderer in a process of its own, so that letting go of
// it gives the system back everything drawing took. An OpenGL driver, once
// loaded, stays in a process until it ends (the software renderer's LLVM
// alone keeps ~54 MiB resident, marked never to be unloaded), so the tool
// process never loads one: its window is a plain X window, and this program
// started again in renderer mode (renderer_process_main) makes the GL
// context on that window and draws each frame the panel sends it with the
// GUI library's OpenGL 3 backend. Minimised or hidden, the shell lets go of
// the renderer and the process ends; restored, a new one starts.
//
// Part of the GLFW + OpenGL variant of RenderWindow; GUI thread only.
#pragma once

#include "app/draw_data_wire.h"

#include <string>
#include <vector>

class RendererProcess {
public:
    RendererProcess() = default;
    // Ends the process if it still runs.
    ~RendererProcess();
    RendererProcess(const RendererProcess&) = delete;
    RendererProcess& operator=(const RendererProcess&) = delete;

    // Starts the renderer for X window `window` and waits until it can draw
    // (context made, backend set up), up to start_timeout_ms. False with
    // `failure` (one line, English) when it cannot; nothing is left running.
    bool start(unsigned long window, std::string& failure);

    // Sends `frame` with its texture work (marked done, see
    // draw_data_wire::encode) and waits until the renderer has presented
    // it, up to reply_timeout_ms. False with `failure` when the renderer is
    // gone, stalls or refuses the frame; it has then been ended, and its
    // textures must be made again by the next one.
    bool present(ImDrawData& frame, const float (&clear_rgba)[4], std::string& failure);

    // Has the renderer put the last frame it presented into `pixmap` (an X
    // pixmap of the window's depth, `width` x `height`), so the window can
    // show it the moment it is mapped again, before a new renderer has
    // started. False where it cannot (no frame yet, another size).
    bool put_picture(unsigned long pixmap, int width, int height);

    // Ends the renderer: it sees the connection close and exits; one that
    // has not within stop_timeout_ms is killed. Nothing when none runs.
    void stop();

    bool running() const { return pid_ > 0; }

    static constexpr int start_timeout_ms = 10000;
    static constexpr int reply_timeout_ms = 5000;
    static constexpr int stop_timeout_ms = 2000;

private:
    // Sends message_ (its count filled in here) and reads the one-byte answer.
    bool send_request(unsigned char& answer);

    int pid_ = -1;
    int socket_ = -1;
    draw_data_wire::TextureIds texture_ids_;
    std::vector<unsigned char> message_;
};

// The renderer's whole run when `argv` starts it (its exit code: 0 once the
// tool closed the connection); -1 when this is not a renderer start, before
// anything else in main.
int renderer_process_main(int argc, char** argv);
