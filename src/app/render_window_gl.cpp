// RenderWindow for Linux: a GLFW window with an OpenGL 3 context, drawn with
// Dear ImGui's glfw and opengl3 backends. The default framebuffer follows the
// window by itself, so the render target steps only set the viewport.
#include "app/render_window.h"

#include "app/gui_font.h"

#include "info/software_info.h"
#include "info/software_info_client.h"

#include <GLFW/glfw3.h>
#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int window_x = 100, window_y = 100;
constexpr int window_width = 400, window_height = 600;  // outer size, frame included
constexpr float font_size = 18.0f;
constexpr std::uint32_t hidden_wait_ms = 10;
// Presenting waits for a vertical blank on a real display; where it does not
// (a virtual X server), a frame never starts sooner than this after the last.
constexpr auto min_frame_interval = std::chrono::microseconds(16'000);
// With no input to the window for a while, the panel only has to follow
// changes made elsewhere (hotkeys, a capture): ten frames a second do, and
// cost a software renderer a sixth of sixty.
constexpr auto quiet_after = std::chrono::seconds(1);
constexpr auto quiet_frame_interval = std::chrono::milliseconds(100);

// SIGINT, SIGTERM and SIGHUP close the window like its close box does, so
// the normal shutdown runs and keys the tool holds are let go (XTest keys
// stay down on the server when a process just dies).
volatile std::sig_atomic_t close_signal = 0;
constexpr int close_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_close_signal(int) { close_signal = 1; }

void handle_close_signals(bool on) {
    struct sigaction action {};
    action.sa_handler = on ? on_close_signal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : close_signals) sigaction(signal, &action, nullptr);
}

struct FontFile {
    std::string path;
    int index = 0;  // face in a collection
};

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

// The GUI font: "msyh.ttc" where it is installed, else a simplified Chinese
// font from fontconfig. Empty: use the library's built-in font.
FontFile find_gui_font() {
    if (!FcInit()) return {};
    FontFile found = find_msyh();
    if (found.path.empty() || !readable(found.path)) found = find_simplified_chinese();
    if (!found.path.empty() && !readable(found.path)) found = {};
    FcFini();  // nothing else in the program uses fontconfig
    return found;
}

}  // namespace

struct RenderWindow::Impl {
    bool glfw_ready = false;
    GLFWwindow* window = nullptr;
    bool gui_context = false;
    bool glfw_backend = false;
    bool opengl_backend = false;
    bool quit = false;
    // Written by the framebuffer-size callback (GUI thread), applied per frame.
    int pending_width = 0, pending_height = 0;
    std::chrono::steady_clock::time_point last_frame{};
    // Kept from GLFW's callback, so the frame loop need not ask the X server
    // (a round trip) on every iteration.
    bool iconified = false;

    // The last input to the window; ImGui's backend chains these callbacks.
    std::chrono::steady_clock::time_point last_input = std::chrono::steady_clock::now();

    static void on_input(GLFWwindow* window) {
        if (auto* self = static_cast<Impl*>(glfwGetWindowUserPointer(window))) {
            self->last_input = std::chrono::steady_clock::now();
        }
    }
    static void on_cursor(GLFWwindow* w, double, double) { on_input(w); }
    static void on_button(GLFWwindow* w, int, int, int) { on_input(w); }
    static void on_scroll(GLFWwindow* w, double, double) { on_input(w); }
    static void on_key(GLFWwindow* w, int, int, int, int) { on_input(w); }
    static void on_char(GLFWwindow* w, unsigned int) { on_input(w); }
    static void on_focus(GLFWwindow* w, int) { on_input(w); }

    static void on_iconify(GLFWwindow* window, int iconified) {
        if (auto* self = static_cast<Impl*>(glfwGetWindowUserPointer(window))) self->iconified = iconified;
    }

    static void on_framebuffer_size(GLFWwindow* window, int width, int height) {
        auto* self = static_cast<Impl*>(glfwGetWindowUserPointer(window));
        // A minimised window records no size; the restore reports the new one.
        if (!self || glfwGetWindowAttrib(window, GLFW_ICONIFIED)) return;
        self->last_input = std::chrono::steady_clock::now();
        self->pending_width = width;
        self->pending_height = height;
    }
};

RenderWindow::RenderWindow() : impl_(std::make_unique<Impl>()) {}

RenderWindow::~RenderWindow() {
    shutdown_gui();
    release_device();
}

bool RenderWindow::create(void* /*module_handle*/) {
    // Blocking, before any window exists; on failure the version stays empty.
    SoftwareInfoClient::fetch(3);
    const std::string title = "Hoopwright - " + software_info.version;

    if (!glfwInit()) return false;  // no display
    impl_->glfw_ready = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(window_width, window_height, title.c_str(), nullptr, nullptr);
    if (!window) {  // no usable GL context
        release_device();
        return false;
    }
    impl_->window = window;
    glfwSetWindowUserPointer(window, impl_.get());

    // 400 x 600 at (100, 100) is the outer rectangle; GLFW sizes and places
    // the client area, so take the frame off where a window manager adds one.
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
    glfwSetWindowSize(window, window_width - left - right, window_height - top - bottom);
    glfwSetWindowPos(window, window_x + left, window_y + top);
    glfwSetFramebufferSizeCallback(window, Impl::on_framebuffer_size);
    glfwSetWindowIconifyCallback(window, Impl::on_iconify);
    // Installed before ImGui's backend, which calls them after its own.
    glfwSetCursorPosCallback(window, Impl::on_cursor);
    glfwSetMouseButtonCallback(window, Impl::on_button);
    glfwSetScrollCallback(window, Impl::on_scroll);
    glfwSetKeyCallback(window, Impl::on_key);
    glfwSetCharCallback(window, Impl::on_char);
    glfwSetWindowFocusCallback(window, Impl::on_focus);
    handle_close_signals(true);

    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    create_render_target();
    glfwShowWindow(window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    impl_->gui_context = true;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    const ImWchar* ranges = io.Fonts->GetGlyphRangesChineseSimplifiedCommon();
    const FontFile font = find_gui_font();
    if (font.path.empty() || !gui_font::add_mapped(io, font.path.c_str(), font.index, font_size, ranges)) {
        ImFontConfig config;
        config.SizePixels = font_size;
        io.Fonts->AddFontDefault(&config);
    }
    ImGui::StyleColorsDark();

    impl_->glfw_backend = ImGui_ImplGlfw_InitForOpenGL(window, true);
    if (impl_->glfw_backend) impl_->opengl_backend = ImGui_ImplOpenGL3_Init("#version 130");
    return impl_->glfw_backend && impl_->opengl_backend;
}

void RenderWindow::create_render_target() {
    if (!impl_->window) return;
    int width = 0, height = 0;
    glfwGetFramebufferSize(impl_->window, &width, &height);
    glViewport(0, 0, width, height);
}

void RenderWindow::release_render_target() {}

void RenderWindow::apply_pending_resize() {
    if (impl_->pending_width == 0 || impl_->pending_height == 0) return;
    release_render_target();
    impl_->pending_width = impl_->pending_height = 0;
    create_render_target();
}

void RenderWindow::begin_frame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    glClearColor(0.45f, 0.55f, 0.60f, 1.00f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void RenderWindow::end_frame() {
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(impl_->window);
}

bool RenderWindow::process_one_message() {
    if (impl_->quit || !impl_->window) return false;
    // GLFW drains the whole event queue in one call.
    glfwPollEvents();
    if (close_signal) glfwSetWindowShouldClose(impl_->window, GLFW_TRUE);
    if (glfwWindowShouldClose(impl_->window)) {
        // The GUI backends still need the window and its context until
        // shutdown_gui; take it off the screen now and end the loop. A
        // second signal during the shutdown ends the process at once.
        handle_close_signals(false);
        glfwHideWindow(impl_->window);
        impl_->quit = true;
        return true;
    }
    return false;
}

bool RenderWindow::quit_received() const { return impl_->quit; }

std::uint32_t RenderWindow::idle_wait_ms() {
    GLFWwindow* window = impl_->window;
    if (!window || impl_->iconified) return hidden_wait_ms;
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - impl_->last_frame;
    const auto interval = now - impl_->last_input < quiet_after
                              ? std::chrono::duration_cast<std::chrono::microseconds>(min_frame_interval)
                              : std::chrono::duration_cast<std::chrono::microseconds>(quiet_frame_interval);
    if (since < interval) {
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(interval - since);
        return static_cast<std::uint32_t>(rest.count());
    }
    // Whether the window can be seen (unmapped, e.g. on another desktop)
    // costs a round trip to the X server: ask only when a frame is due.
    if (!glfwGetWindowAttrib(window, GLFW_VISIBLE)) return hidden_wait_ms;
    impl_->last_frame = now;
    return 0;
}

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
    if (impl_->gui_context && ImGui::GetCurrentContext()) ImGui::DestroyContext();
    impl_->gui_context = false;
}

void RenderWindow::release_device() {
    release_render_target();
    if (impl_->window) {
        handle_close_signals(false);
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
