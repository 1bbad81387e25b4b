// RenderWindow for Linux: a GLFW window without a GL context of its own,
// with Dear ImGui's glfw backend; the frames are drawn into it by the
// renderer process (renderer_process.h), with the library's opengl3 backend
// on a context made there, so this process never loads a GL driver. The
// renderer's framebuffer follows the window by itself, so a resize needs
// nothing here. GLFW's callbacks report into the shell's WindowInbox; GLFW
// tells nothing about a window being covered, so this variant never reports
// that.
#include "app/render_window.h"
#include "app/renderer_process.h"
#include "platform/window_identity.h"

#include "platform/linux_desktop/status_notifier.h"

#include "platform/x11/x11_connection_lost.h"
#include "platform/x11/x11_window_manager.h"
#include "platform/platform.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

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
    // The GUI library's renderer is this variant's: frames go to `renderer`.
    bool renderer_backend = false;
    RendererProcess renderer;
    bool renderer_released = false;
    // A lost renderer is said once, until one presents again.
    bool renderer_loss_said = false;
    // The window's background is the last frame (keep_last_picture) until
    // a renderer presents again.
    bool picture_kept = false;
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
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    // WM_CLASS: without these GLFW names the window after its title, and
    // window lists (the options popup's program picker among them) would
    // show "Hoopwright - 1.0.3" instead of the program.
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, window_identity::x11_instance);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, window_identity::x11_class);
    GLFWwindow* window = glfwCreateWindow(placement.width, placement.height, placement.title.c_str(), nullptr, nullptr);
    if (!window) {
        failure = "no window" + glfw_error();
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
    // The renderer makes its context while the window is still unmapped, so
    // a driver without OpenGL 3 leaves nothing on screen.
    std::string renderer_failure;
    if (!impl_->renderer.start(glfwGetX11Window(window), renderer_failure)) {
        failure = "the panel cannot be drawn (" + renderer_failure + ")";
        release_device();
        return false;
    }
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

namespace {

constexpr const char* renderer_backend_name = "hoopwright_renderer_process";

// The renderer's textures went with it: the library makes them again, from
// its own pixels, in the next frame's texture work.
void forget_textures() {
    for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
        if (texture->TexID == ImTextureID_Invalid) continue;
        texture->SetTexID(ImTextureID_Invalid);
        texture->SetStatus(ImTextureStatus_Destroyed);
    }
}

}  // namespace

bool RenderWindow::init_gui_backends(std::string& failure) {
    impl_->glfw_backend = ImGui_ImplGlfw_InitForOther(impl_->window, true);
    if (!impl_->glfw_backend) {
        failure = "the GUI's GLFW platform backend could not be set up";
        glfwHideWindow(impl_->window);  // no window may stay on screen after a failed start
        return false;
    }
    // What the renderer's backend does with textures, it does for frames
    // from here: create, update and destroy them on request. No vertex
    // offsets: a panel never needs 64K vertices in a list.
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = renderer_backend_name;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    impl_->renderer_backend = true;
    return true;
}

// The renderer's framebuffer follows the window, and its backend sets the
// viewport from each frame's display size.
void RenderWindow::resize_buffers(int /*width*/, int /*height*/) {}

void RenderWindow::new_frame() { ImGui_ImplGlfw_NewFrame(); }

namespace {

// While the renderer is let go of, the window's background is its last
// frame: the X server paints it the moment the window is mapped again, so a
// restore shows the panel at once while a new renderer starts (~0.2 s with
// the software renderer, whose driver loads anew). Where the renderer cannot
// give it, the window stays as it was: blank until the first frame.
void keep_last_picture(GLFWwindow* glfw_window, RendererProcess& renderer, bool& kept) {
    Display* display = glfwGetX11Display();
    const Window window = glfwGetX11Window(glfw_window);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width < 1 || attributes.height < 1) return;
    const Pixmap pixmap = XCreatePixmap(display, window, static_cast<unsigned>(attributes.width),
                                        static_cast<unsigned>(attributes.height), static_cast<unsigned>(attributes.depth));
    XSync(display, False);  // the renderer fills it over a connection of its own
    if (renderer.put_picture(pixmap, attributes.width, attributes.height)) {
        XSetWindowBackgroundPixmap(display, window, pixmap);
        kept = true;
    }
    XFreePixmap(display, pixmap);  // the window holds on to its background
    XFlush(display);
}

// The frames draw the window again: no background, as GLFW made it, so a
// resize shows no stale picture.
void drop_kept_picture(GLFWwindow* glfw_window, bool& kept) {
    if (!kept) return;
    XSetWindowBackgroundPixmap(glfwGetX11Display(), glfwGetX11Window(glfw_window), None);
    XFlush(glfwGetX11Display());
    kept = false;
}

}  // namespace

void RenderWindow::present_frame(const float (&clear_rgba)[4]) {
    std::string failure;
    if (impl_->renderer.present(*ImGui::GetDrawData(), clear_rgba, failure)) {
        impl_->renderer_loss_said = false;
        drop_kept_picture(impl_->window, impl_->picture_kept);
        return;
    }
    // The window keeps its last picture; the next frame that is due (input,
    // an expose) starts a renderer again, through the restore.
    if (!impl_->renderer_loss_said) platform::diagnostic_line("面板的绘制进程已结束：" + failure);
    impl_->renderer_loss_said = true;
    forget_textures();
    impl_->renderer_released = true;
}

// Everything drawing took ends with the renderer process: the GL context,
// its driver (the software renderer's LLVM among it), the textures. This
// process keeps the window and the GUI's own pixels.
void RenderWindow::release_renderer() {
    if (impl_->renderer_released || !impl_->renderer_backend) return;
    keep_last_picture(impl_->window, impl_->renderer, impl_->picture_kept);
    impl_->renderer.stop();
    forget_textures();
    impl_->renderer_released = true;
    // The encoder's frame buffer and anything else freed go back to the
    // system, not to the allocator's cache.
    malloc_trim(0);
}

bool RenderWindow::restore_renderer(std::string& failure) {
    if (!impl_->renderer_released) return true;
    if (!impl_->renderer.start(glfwGetX11Window(impl_->window), failure)) return false;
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
    if (impl_->renderer_backend) {
        impl_->renderer.stop();
        forget_textures();
        ImGuiIO& io = ImGui::GetIO();
        io.BackendRendererName = nullptr;
        io.BackendFlags &= ~ImGuiBackendFlags_RendererHasTextures;
        impl_->renderer_backend = false;
    }
    if (impl_->glfw_backend) {
        ImGui_ImplGlfw_Shutdown();
        impl_->glfw_backend = false;
    }
}

void RenderWindow::release_device() {
    // Before the window it draws into is gone.
    impl_->renderer.stop();
    if (impl_->window) {
        glfwDestroyWindow(impl_->window);
        impl_->window = nullptr;
    }
    if (impl_->glfw_ready) {
        glfwTerminate();
        impl_->glfw_ready = false;
    }
}

int render_window_process_main(int argc, char** argv) { return renderer_process_main(argc, argv); }

void* executable_module_handle() { return nullptr; }
const wchar_t* process_command_line() { return L""; }
