// The program's one window and what puts pixels into it: the OS window, the
// graphics device and its swap chain (or GL context), and Dear ImGui's
// platform and renderer backends.
//
// One header, several variants: render_window_d3d11.cpp (Windows) and
// render_window_gl.cpp (GLFW + OpenGL 3) implement it, and exactly one is
// linked into a program. A variant holds only what differs between window
// systems; what the panel looks like and how often it is drawn (title,
// geometry, fonts, GUI set-up, the GUI frame, its clear colour, frame
// pacing) is AppShell's, and what the window system says reaches the shell
// through one WindowInbox. No OS type appears here. Everything runs on the
// GUI thread.
#pragma once

#include "app/window_inbox.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The window as AppShell wants it: the title (UTF-8) and the outer rectangle,
// frame included.
struct WindowPlacement {
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
};

// wait_for_input's timeout for a wait that only input, a window event or
// wake() ends.
inline constexpr std::uint32_t wait_without_timeout = 0xFFFFFFFF;

// A font file the system offers for the panel, and the face in a collection.
struct FontFile {
    std::string path;
    int face = 0;
};

// A font the system's font mapper gives, as bytes (a whole collection where
// the face is one of several), and the face's name for messages.
struct FontBytes {
    std::vector<unsigned char> bytes;
    int face = 0;
    std::string name;
};

class RenderWindow {
public:
    RenderWindow();
    // Releases whatever shutdown_gui/release_device have not released yet.
    ~RenderWindow();
    RenderWindow(const RenderWindow&) = delete;
    RenderWindow& operator=(const RenderWindow&) = delete;

    // Creates and shows the window, the device and the render target. True
    // when frames can be drawn once the GUI backends are set up. On false,
    // `failure` names what failed (one line, English), the device objects
    // made so far are released and no window is left on screen.
    // `module_handle` is the executable's module (HINSTANCE) where the OS has
    // one; other variants ignore it.
    bool create(void* module_handle, const WindowPlacement& placement, std::string& failure);

    // Where the GUI library keeps its own state (imgui.ini), or empty for
    // nowhere. Windows: "imgui.ini" in the working folder (the library's
    // default, as the program has always done); Linux: the configuration
    // folder, since a program started from a menu has the home folder as its
    // working folder.
    std::string gui_settings_file();

    // Simplified-Chinese font files of this system, best first ("msyh.ttc"
    // first where it exists); only files that can be opened.
    std::vector<FontFile> font_candidates();

    // When no candidate file loads: a simplified-Chinese face the system's
    // font mapper knows (on Windows by name, then by character set; under
    // Wine also the host's fonts), only if it really has the panel's
    // characters. Empty bytes where there is none, or where the variant's
    // mapper already answered through font_candidates (fontconfig).
    FontBytes mapped_system_font();

    // Sets up the GUI library's platform and renderer backends for this
    // window, on the current GUI context. False (with `failure`) when either
    // cannot be set up; the window is then taken off the screen.
    bool init_gui_backends(std::string& failure);

    // Resizes the back buffers to a size the window reported (both sides
    // non-zero), before the next frame.
    void resize_buffers(int width, int height);

    // The backends' part of starting a GUI frame (display size, mouse,
    // keyboard), before the library's NewFrame.
    void new_frame();
    // Clears the back buffer to `clear_rgba`, renders the draw data of the
    // frame the library last rendered (texture work included) and presents
    // it with vertical sync. A frame not presented leaves the window showing
    // the last one.
    void present_frame(const float (&clear_rgba)[4]);

    // While nobody can see the window (minimised; hidden): lets go of what
    // drawing holds — the renderer's GPU objects (shaders, buffers, the font
    // atlas's texture), the swap chain and device where the variant can make
    // them again, and the heap memory they leave free — so a tool that sits
    // unseen for hours costs a game no memory. The GUI context, its CPU-side
    // atlas and the window stay: restore_renderer makes the rest again
    // before the next frame, which shows what the last one showed. Each call
    // only if needed; no frame is drawn between the two.
    void release_renderer();
    // Makes again what release_renderer let go of. False (with `failure`)
    // when it cannot; the renderer then stays released and the caller may
    // try again later.
    bool restore_renderer(std::string& failure);
    bool renderer_released() const;

    // While the inbox says covered: asks the window system, without drawing,
    // whether the window can be seen again (a test present) and reports the
    // answer, redraw() or covered(). The shell decides when to ask: a lock
    // screen or a monitor waking up may never say so by itself.
    void check_covered();

    // Handles one waiting window message. False when none was waiting. (A
    // variant whose event queue can only be drained whole drains it and
    // returns false, unless the window is closing.)
    bool process_one_message();

    // True once the quit that follows the window's destruction (or its
    // close, where the window must outlive the GUI shutdown) has been
    // retrieved; the frame loop ends after the iteration that saw it.
    bool quit_received() const;

    // Closes the window as its close box does (the quit follows).
    void request_close();

    // Waits up to `timeout_ms` (wait_without_timeout: however long it
    // takes) and returns as soon as a message or input for the window
    // arrives, or wake() is called, so an idle panel never makes a click
    // wait.
    void wait_for_input(std::uint32_t timeout_ms);

    // Ends the wait_for_input under way at once, or the next one if none is:
    // how other threads have the panel look again. Any thread, between a
    // successful create and release_device.
    void wake();

    // ---- The notification-area icon (where the system has one) ----

    // Adds the icon showing `view` (the window exists): the tool's picture
    // on or off, the tooltip, the menu. Where the system refuses it at
    // first (at logon, before the shell is ready) the variant tries again
    // a few times, bounded, then goes on without it. It reports through
    // the inbox whether the icon is on show (tray_shown) and what its menu
    // and its click asked (tray_command); it adds it again when the
    // system's shell restarts. A variant without a notification area shows
    // nothing and reports nothing.
    void add_tray_icon(const TrayView& view);
    // The picture, the tooltip and the menu's marks follow `view`.
    void update_tray_icon(const TrayView& view);
    // Takes the icon away (each normal end); nothing where none was added.
    void remove_tray_icon();
    // While true, the close box hides the window instead of closing it
    // (request_close still closes it). The shell sets it only while the
    // icon is on show.
    void set_close_hides(bool hides);
    // Hides the window (inbox: hidden), or shows it, restored and in front.
    void hide_window();
    void show_window();

    // Shows a start-up failure to a user who has no console (a message box
    // where the program has no terminal; nothing where stderr is seen).
    void show_startup_failure(const std::string& text);

    // Shuts down both GUI backends, each only if it was set up; safe after a
    // partial create. The GUI context itself is AppShell's.
    void shutdown_gui();
    // Releases the render target, the swap chain/context and the device,
    // then destroys the window (and its window class where the OS has one),
    // in reverse order of creation, each only if present.
    void release_device();

    // Where the variant reports what its window system says (input, size,
    // redraw requests, minimised, covered); the shell reads it. Made before
    // the variant's state and gone after it.
    WindowInbox inbox;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// What the process entry hands to app_main: the executable's module handle
// and its wide command line (null and L"" where the OS has none).
void* executable_module_handle();
const wchar_t* process_command_line();

// Where the variant draws from a process of its own (Linux: the renderer
// process, this executable started again): that process's whole run when
// `argv` starts it, as its exit code; -1 for the program itself. First in
// main.
int render_window_process_main(int argc, char** argv);
