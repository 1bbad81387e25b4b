// The program's one window and everything that puts pixels into it: the OS
// window, the graphics device and its swap chain (or GL context), and the
// Dear ImGui context with its platform and renderer backends.
//
// One header, several variants: render_window_d3d11.cpp (Windows) and
// render_window_gl.cpp (GLFW + OpenGL 3) implement it, and exactly one is
// linked into a program. No OS type appears here, so AppShell does not care
// which one it drives. Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>

class RenderWindow {
public:
    RenderWindow();
    // Releases whatever shutdown_gui/release_device have not released yet.
    ~RenderWindow();
    RenderWindow(const RenderWindow&) = delete;
    RenderWindow& operator=(const RenderWindow&) = delete;

    // Fetches the software information (software id 3, blocking, before the
    // window exists), creates the window titled "Hoopwright - " + version,
    // the device and the render target, shows the window and sets up the GUI
    // library. True when frames can be drawn. On false the device objects
    // made so far are already released and no window is left on screen.
    // `module_handle` is the executable's module (HINSTANCE) where the OS
    // has one; other variants ignore it.
    bool create(void* module_handle);

    // The render target of back buffer 0 (a no-op where the default
    // framebuffer needs none).
    void create_render_target();
    void release_render_target();

    // Resizes the back buffers once to the last size the window reported,
    // if one is pending with both sides non-zero. Once per frame, before
    // begin_frame. A minimised window reports no size.
    void apply_pending_resize();

    // Starts a GUI frame and clears the back buffer to (0.45, 0.55, 0.60, 1).
    void begin_frame();
    // Renders the GUI frame and presents it with vertical sync.
    void end_frame();

    // Handles one waiting window message. False when none was waiting, in
    // which case the frame loop draws a frame. (A variant whose event queue
    // can only be drained whole drains it and returns false.)
    bool process_one_message();

    // True once the quit that follows the window's destruction (or its
    // close, where the window must outlive the GUI shutdown) has been
    // retrieved; the frame loop ends after the iteration that saw it.
    bool quit_received() const;

    // Frame pacing, asked before each frame: milliseconds the loop should
    // sleep instead of drawing now, 0 when a frame is due. Non-zero (~10)
    // while the window is minimised or occluded, and the rest of a 1/60 s
    // frame slot where presenting does not wait for a vertical blank (a
    // 1/10 s slot after a second without input, where a variant lowers it).
    std::uint32_t idle_wait_ms();

    // Shuts down both GUI backends and destroys the GUI context, each only
    // if it was set up; safe after a partial create.
    void shutdown_gui();
    // Releases the render target, the swap chain/context and the device, in
    // reverse order of creation, each only if present.
    void release_device();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// What the process entry hands to app_main: the executable's module handle
// and its wide command line (null and L"" where the OS has none).
void* executable_module_handle();
const wchar_t* process_command_line();
