// RenderWindow for Linux: a GLFW window with an OpenGL 3 context, drawn with
// Dear ImGui's glfw and opengl3 backends. The default framebuffer follows the
// window by itself, so a resize only sets the viewport. GLFW's callbacks
// report into the shell's WindowInbox; GLFW tells nothing about a window
// being covered, so this variant never reports that.
#include "app/render_window.h"
#include "platform/window_identity.h"

#include "platform/linux_desktop/status_notifier.h"

#include "platform/x11/x11_connection_lost.h"
#include "platform/x11/x11_window_manager.h"
#include "platform/platform.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

#include "window_icon.inc"

// The basketball of the exe and the .deb in the title bar and the task
// switcher, where the window manager draws a window's own icon.
void set_window_icon(GLFWwindow* window) {
    std::vector<GLFWimage> images;
    for (const WindowIconPicture& picture : window_icon_pictures) {
        images.push_back({picture.size, picture.size, const_cast<unsigned char*>(picture.rgba)});
    }
    glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}

bool readable(const std::string& path) {
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

// "msyh.ttc" where fontconfig knows one.
FontFile find_msyh() {
    FontFile found;
    FcPattern* all = FcPatternCreate();
    FcObjectSet* fields = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    if (FcFontSet* fonts = FcFontList(nullptr, all, fields)) {
        for (int i = 0; i < fonts->nfont && found.path.empty(); ++i) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            const std::string path = reinterpret_cast<const char*>(file);
            const auto slash = path.find_last_of('/');
            const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
            if ((base == "msyh.ttc" || base == "MSYH.TTC") &&
                FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index) == FcResultMatch && index == 0) {
                found = {path, 0};
            }
        }
        FcFontSetDestroy(fonts);
    }
    FcObjectSetDestroy(fields);
    FcPatternDestroy(all);
    return found;
}

// The face fontconfig picks for simplified Chinese, if it really has the
// glyphs (fontconfig answers with some font even where no CJK font exists).
FontFile find_simplified_chinese() {
    FontFile found;
    FcPattern* want = FcPatternCreate();
    FcPatternAddString(want, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, want, &result)) {
        FcChar8* file = nullptr;
        FcCharSet* chars = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch && FcCharSetHasChar(chars, 0x4E2D)) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            found = {reinterpret_cast<const char*>(file), index};
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(want);
    return found;
}

// The last GLFW error, for the start-up failure line.
std::string glfw_error() {
    const char* text = nullptr;
    glfwGetError(&text);
    return text ? std::string(": ") + text : std::string();
}

int ignore_x_error(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

// A window manager that ends leaves the root's _NET_SUPPORTING_WM_CHECK
// naming its check window, which is gone with it, or whose id another client
// has since taken for a window of its own. GLFW 3.3 (the system's library)
// then aborts inside glfwInit: unless the named window names itself, it
// returns from under its error trap without releasing it, so its next trap
// asserts. Such a claim is stale (no window manager runs, by the rule every
// part of the program goes by); take it away so the panel opens. Under a
// server grab, so a window manager starting at this moment is never undone.
// Before glfwInit, while no other thread of ours sets an X error handler.
void clear_stale_window_manager_claim() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;  // glfwInit says why
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
        XGrabServer(display);
        const XErrorHandler previous = XSetErrorHandler(ignore_x_error);  // the named window may be gone
        const bool stale = !x11_window_manager::running(display);
        XSync(display, False);
        XSetErrorHandler(previous);
        if (stale) XDeleteProperty(display, DefaultRootWindow(display), check);
        XUngrabServer(display);
    }
    XCloseDisplay(display);
}

}  // namespace

struct RenderWindow::Impl {
    bool glfw_ready = false;
    GLFWwindow* window = nullptr;
    bool glfw_backend = false;
    bool opengl_backend = false;
    bool renderer_released = false;
    bool quit = false;
    WindowInbox* inbox = nullptr;
    // The close box hides the window (set_close_hides) unless the program
    // itself is closing (request_close).
    bool close_hides = false;
    bool closing = false;
    // The notification-area item; its commands reach the inbox with the
    // window's events.
    StatusNotifier tray;

    // GLFW's callbacks, reported as they come; ImGui's backend chains the
    // input ones after its own.
    static WindowInbox* inbox_of(GLFWwindow* window) {
        Impl* self = static_cast<Impl*>(glfwGetWindowUserPointer(window));
        return self ? self->inbox : nullptr;
    }
    static void on_input(GLFWwindow* window) {
        if (WindowInbox* inbox = inbox_of(window)) inbox->input();
    }
    static void on_cursor(GLFWwindow* w, double, double) { on_input(w); }
    static void on_button(GLFWwindow* w, int, int, int) { on_input(w); }
    static void on_scroll(GLFWwindow* w, double, double) { on_input(w); }
    static void on_key(GLFWwindow* w, int, int, int, int) { on_input(w); }
    static void on_char(GLFWwindow* w, unsigned int) { on_input(w); }
    static void on_focus(GLFWwindow* w, int) { on_input(w); }

    static void on_iconify(GLFWwindow* window, int iconified) {
        if (WindowInbox* inbox = inbox_of(window)) inbox->minimised(iconified == GLFW_TRUE);
    }

    static void on_refresh(GLFWwindow* window) {
        if (WindowInbox* inbox = inbox_of(window)) inbox->redraw();
    }

    static void on_framebuffer_size(GLFWwindow* window, int width, int height) {
        WindowInbox* inbox = inbox_of(window);
        // A minimised window records no size; the restore reports the new one.
        if (!inbox || glfwGetWindowAttrib(window, GLFW_ICONIFIED)) return;
        inbox->resized(width, height);
    }
};

RenderWindow::RenderWindow() : impl_(std::make_unique<Impl>()) { impl_->inbox = &inbox; }

RenderWindow::~RenderWindow() {
    shutdown_gui();
    release_device();
}

bool RenderWindow::create(void* /*module_handle*/, const WindowPlacement& placement, std::string& failure) {
    // From here on a broken X connection ends the program at once, whichever
    // thread meets it (the window's, the key listener's, the foreground's).
    x11_connection_lost::end_process_on_loss();
    clear_stale_window_manager_claim();
    if (!glfwInit()) {
        failure = "no display (the window system could not be opened" + glfw_error() + ")";
        return false;
    }
    impl_->glfw_ready = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    // WM_CLASS: without these GLFW names the window after its title, and
    // window lists (the options popup's program picker among them) would
    // show "Hoopwright - 1.0.3" instead of the program.
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, window_identity::x11_instance);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, window_identity::x11_class);
    GLFWwindow* window = glfwCreateWindow(placement.width, placement.height, placement.title.c_str(), nullptr, nullptr);
    if (!window) {
        failure = "no OpenGL 3.0 context for the window" + glfw_error();
        release_device();
        return false;
    }
    impl_->window = window;
    glfwSetWindowUserPointer(window, impl_.get());
    set_window_icon(window);

    // The requested rectangle is the outer one; GLFW sizes and places the
    // client area, so take the frame off where a window manager adds one.
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
    glfwSetWindowSize(window, placement.width - left - right, placement.height - top - bottom);
    glfwSetWindowPos(window, placement.x + left, placement.y + top);
    glfwSetFramebufferSizeCallback(window, Impl::on_framebuffer_size);
    glfwSetWindowIconifyCallback(window, Impl::on_iconify);
    glfwSetWindowRefreshCallback(window, Impl::on_refresh);
    // Installed before ImGui's backend, which calls them after its own.
    glfwSetCursorPosCallback(window, Impl::on_cursor);
    glfwSetMouseButtonCallback(window, Impl::on_button);
    glfwSetScrollCallback(window, Impl::on_scroll);
    glfwSetKeyCallback(window, Impl::on_key);
    glfwSetCharCallback(window, Impl::on_char);
    glfwSetWindowFocusCallback(window, Impl::on_focus);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwShowWindow(window);
    return true;
}

std::string RenderWindow::gui_settings_file() {
    return (std::filesystem::path(platform::config_directory()) / "imgui.ini").string();
}

// fontconfig's answer is a file, among the candidates already.
FontBytes RenderWindow::mapped_system_font() { return {}; }

std::vector<FontFile> RenderWindow::font_candidates() {
    std::vector<FontFile> fonts;
    if (!FcInit()) return fonts;
    for (const FontFile& found : {find_msyh(), find_simplified_chinese()}) {
        if (!found.path.empty() && readable(found.path)) fonts.push_back(found);
    }
    FcFini();  // nothing else in the program uses fontconfig
    return fonts;
}

bool RenderWindow::init_gui_backends(std::string& failure) {
    impl_->glfw_backend = ImGui_ImplGlfw_InitForOpenGL(impl_->window, true);
    if (impl_->glfw_backend) impl_->opengl_backend = ImGui_ImplOpenGL3_Init("#version 130");
    if (impl_->glfw_backend && impl_->opengl_backend) return true;
    failure = impl_->glfw_backend ? "the GUI's OpenGL 3 renderer could not be set up"
                                  : "the GUI's GLFW platform backend could not be set up";
    glfwHideWindow(impl_->window);  // no window may stay on screen after a failed start
    return false;
}

void RenderWindow::resize_buffers(int width, int height) { glViewport(0, 0, width, height); }

void RenderWindow::new_frame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
}

void RenderWindow::present_frame(const float (&clear_rgba)[4]) {
    glClearColor(clear_rgba[0], clear_rgba[1], clear_rgba[2], clear_rgba[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(impl_->window);
}

// The context itself stays: GLFW ties it to the window, which must keep its
// place and its task-bar entry. (Measured with the software renderer: the
// context holds ~11 MiB of heap, the GL objects under 1 MiB; the renderer's
// code, ~54 MiB of libLLVM, stays mapped until the process ends whatever is
// released, as that library is never unloaded.)
void RenderWindow::release_renderer() {
    if (impl_->renderer_released || !impl_->opengl_backend) return;
    ImGui_ImplOpenGL3_DestroyDeviceObjects();
    glFinish();
    impl_->renderer_released = true;
    // The freed blocks go back to the system, not to the allocator's cache.
    malloc_trim(0);
}

bool RenderWindow::restore_renderer(std::string& failure) {
    if (!impl_->renderer_released) return true;
    glfwMakeContextCurrent(impl_->window);
    // The atlas texture follows with the next frame's texture work.
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        failure = "the GUI's OpenGL 3 objects could not be made again";
        return false;
    }
    impl_->renderer_released = false;
    return true;
}

bool RenderWindow::renderer_released() const { return impl_->renderer_released; }

// Never covered here (see the top); answers "seen" should the shell ask.
void RenderWindow::check_covered() { inbox.redraw(); }

bool RenderWindow::process_one_message() {
    if (impl_->quit || !impl_->window) return false;
    // GLFW drains the whole event queue in one call.
    glfwPollEvents();
    for (const TrayCommand command : impl_->tray.take_commands()) inbox.tray_command(command);
    if (inbox.is_tray_shown() && !impl_->tray.shown()) inbox.tray_shown(false);
    if (glfwWindowShouldClose(impl_->window) && impl_->close_hides && !impl_->closing) {
        glfwSetWindowShouldClose(impl_->window, GLFW_FALSE);
        hide_window();
        return true;
    }
    if (glfwWindowShouldClose(impl_->window)) {
        // The GUI backends still need the window and its context until
        // shutdown_gui; take it off the screen now and end the loop.
        glfwHideWindow(impl_->window);
        impl_->quit = true;
        return true;
    }
    return false;
}

bool RenderWindow::quit_received() const { return impl_->quit; }

void RenderWindow::request_close() {
    impl_->closing = true;
    if (impl_->window) glfwSetWindowShouldClose(impl_->window, GLFW_TRUE);
}

// The item on the session bus where a watcher (the desktop's tray host)
// runs; without one, no icon, so the hide options stay inert.
void RenderWindow::add_tray_icon(const TrayView& view) {
    std::vector<StatusNotifier::Picture> on, off;
    for (const WindowIconPicture& p : window_icon_pictures) on.push_back({p.size, p.rgba});
    for (const WindowIconPicture& p : window_icon_off_pictures) off.push_back({p.size, p.rgba});
    inbox.tray_shown(impl_->tray.start(view, std::move(on), std::move(off), [] { glfwPostEmptyEvent(); }));
}

void RenderWindow::update_tray_icon(const TrayView& view) { impl_->tray.update(view); }

void RenderWindow::remove_tray_icon() {
    impl_->tray.stop();
    inbox.tray_shown(false);
}

void RenderWindow::set_close_hides(bool hides) { impl_->close_hides = hides; }

void RenderWindow::hide_window() {
    if (!impl_->window) return;
    glfwHideWindow(impl_->window);
    inbox.hidden(true);
}

void RenderWindow::show_window() {
    if (!impl_->window) return;
    glfwShowWindow(impl_->window);
    if (glfwGetWindowAttrib(impl_->window, GLFW_ICONIFIED)) glfwRestoreWindow(impl_->window);
    glfwFocusWindow(impl_->window);
    inbox.hidden(false);
}

void RenderWindow::wait_for_input(std::uint32_t timeout_ms) {
    // Runs the callbacks of whatever arrives, so the next iteration sees it.
    if (timeout_ms == wait_without_timeout) {
        glfwWaitEvents();
    } else {
        glfwWaitEventsTimeout(timeout_ms / 1000.0);
    }
}

// GLFW's own cross-thread wake-up (an event to its helper window).
void RenderWindow::wake() { glfwPostEmptyEvent(); }

// stderr has the line; a terminal or the desktop's log shows it.
void RenderWindow::show_startup_failure(const std::string& /*text*/) {}

void RenderWindow::shutdown_gui() {
    if (impl_->opengl_backend) {
        glfwMakeContextCurrent(impl_->window);
        ImGui_ImplOpenGL3_Shutdown();
        impl_->opengl_backend = false;
    }
    if (impl_->glfw_backend) {
        ImGui_ImplGlfw_Shutdown();
        impl_->glfw_backend = false;
    }
}

void RenderWindow::release_device() {
    if (impl_->window) {
        glfwDestroyWindow(impl_->window);
        impl_->window = nullptr;
    }
    if (impl_->glfw_ready) {
        glfwTerminate();
        impl_->glfw_ready = false;
    }
}

void* executable_module_handle() { return nullptr; }
const wchar_t* process_command_line() { return L""; }
