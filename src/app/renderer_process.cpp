#include "app/renderer_process.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace {

// The renderer's command line: /proc/self/exe renderer_flag <window> <tool pid>,
// its end of the connection on renderer_fd.
//
// The connection: the tool sends requests, each a u32 byte count, a kind and
// its body: a frame (an encoded frame, draw_data_wire), or a picture (the
// last frame presented, put into an X pixmap of the tool's: u32 pixmap, i32
// width, height). The renderer answers once at start (a u32 count and a
// line: empty when it can draw, else why not) and once a request (one
// byte: 1 done, 0 refused).
constexpr const char* renderer_flag = "--panel-renderer";
constexpr int renderer_fd = 3;
enum class Request : std::uint8_t { frame = 1, picture = 2 };
struct PictureRequest {
    std::uint32_t pixmap;
    std::int32_t width, height;
};
constexpr std::uint32_t max_frame_bytes = 256u << 20;
constexpr std::uint32_t max_line_bytes = 4096;

bool send_all(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// False at the end of the connection, on an error or a receive time-out.
bool recv_all(int fd, void* data, std::size_t size) {
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, at, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd wanted{fd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&wanted, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

bool send_line(int fd, const std::string& line) {
    const auto size = static_cast<std::uint32_t>(line.size());
    return send_all(fd, &size, sizeof size) && send_all(fd, line.data(), line.size());
}

// ---- The renderer process ----

int x_error_code = 0;
int note_x_error(Display* /*display*/, XErrorEvent* error) {
    x_error_code = error->error_code;
    return 0;
}
// The tool's display gone: the tool ends too (it says why); end quietly.
int end_on_lost_display(Display* /*display*/) { _exit(1); }

bool has_extension(const char* extensions, const char* name) {
    const std::size_t length = std::strlen(name);
    for (const char* at = extensions; at && (at = std::strstr(at, name)) != nullptr; at += length) {
        const bool starts = at == extensions || at[-1] == ' ';
        if (starts && (at[length] == ' ' || at[length] == '\0')) return true;
    }
    return false;
}

// The GL context on the tool's window, and the textures the frames made.
class GlRenderer {
public:
    ~GlRenderer() { release(); }

    bool make(unsigned long window, std::string& failure) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            failure = "no display";
            return false;
        }
        window_ = window;
        // Failures below are X errors, answered here rather than by Xlib's
        // default handler, which ends the process without a word to the tool.
        XSetErrorHandler(note_x_error);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window_, &attributes)) {
            failure = "the panel's window is gone";
            return false;
        }
        visual_ = attributes.visual;
        depth_ = attributes.depth;
        const VisualID visual = XVisualIDFromVisual(attributes.visual);
        const int screen = XScreenNumberOfScreen(attributes.screen);
        const int wanted[] = {GLX_X_RENDERABLE, True,        GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,     GLX_DOUBLEBUFFER, True,         None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display_, screen, wanted, &count);
        GLXFBConfig config = nullptr;
        for (int i = 0; i < count && !config; ++i) {
            int id = 0;
            if (glXGetFBConfigAttrib(display_, configs[i], GLX_VISUAL_ID, &id) == Success &&
                static_cast<VisualID>(id) == visual) {
                config = configs[i];
            }
        }
        if (configs) XFree(configs);
        if (!config) {
            failure = "no double-buffered OpenGL configuration for the window's visual";
            return false;
        }
        const char* extensions = glXQueryExtensionsString(display_, screen);
        const auto create_with_attributes = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
        if (has_extension(extensions, "GLX_ARB_create_context") && create_with_attributes) {
            const int version[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 0, None};
            context_ = create_with_attributes(display_, config, nullptr, True, version);
        } else {
            context_ = glXCreateNewContext(display_, config, GLX_RGBA_TYPE, nullptr, True);
        }
        XSync(display_, False);
        if (!context_ || x_error_code != 0 || !glXMakeCurrent(display_, window_, context_)) {
            failure = "no OpenGL 3.0 context for the window";
            return false;
        }
        int major = 0;
        const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        if (!version || std::sscanf(version, "%d", &major) != 1 || major < 3) {
            failure = std::string("OpenGL 3.0 is needed, the driver has ") + (version ? version : "none");
            return false;
        }
        // Presents wait for the display's refresh, as the panel always has.
        if (has_extension(extensions, "GLX_EXT_swap_control")) {
            if (const auto set = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(
                    glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")))) {
                set(display_, window_, 1);
            }
        } else if (has_extension(extensions, "GLX_MESA_swap_control")) {
            if (const auto set = reinterpret_cast<PFNGLXSWAPINTERVALMESAPROC>(
                    glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")))) {
                set(1);
            }
        }
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        gui_context_ = true;
        if (!ImGui_ImplOpenGL3_Init("#version 130") || !ImGui_ImplOpenGL3_CreateDeviceObjects()) {
            failure = "the GUI's OpenGL 3 renderer could not be set up";
            return false;
        }
        backend_ = true;
        return true;
    }

    // False for a frame that names a texture it never made.
    bool draw(const draw_data_wire::Frame& frame) {
        for (const draw_data_wire::TextureWork& work : frame.textures) {
            if (!apply(work)) return false;
        }
        bool known = true;
        ImDrawData& data = copy_.set(frame, [&](int id) {
            const auto found = textures_.find(id);
            if (found == textures_.end()) {
                known = false;
                return ImTextureID_Invalid;
            }
            return static_cast<ImTextureID>(found->second.name);
        });
        if (!known) return false;
        glClearColor(frame.clear_rgba[0], frame.clear_rgba[1], frame.clear_rgba[2], frame.clear_rgba[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        keep_picture(data);
        glXSwapBuffers(display_, window_);
        return true;
    }

    // Puts the last frame presented into `request.pixmap` (the window's
    // visual and depth), for the window to show at once when it is mapped
    // again. False where the sizes differ or there is no frame yet.
    bool put_picture(const PictureRequest& request) {
        if (picture_.empty() || request.width != picture_width_ || request.height != picture_height_) return false;
        XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(picture_width_), static_cast<unsigned>(picture_height_), 32, 0);
        if (!image) return false;
        std::vector<char> bytes(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(picture_height_));
        image->data = bytes.data();
        // GL's rows run bottom up; each channel goes where the visual's mask says.
        const auto channel = [](unsigned char value, unsigned long mask) {
            int shift = 0;
            while (mask && !(mask & 1)) mask >>= 1, ++shift;
            return (static_cast<unsigned long>(value) * mask / 255) << shift;
        };
        for (int y = 0; y < picture_height_; ++y) {
            const unsigned char* row = picture_.data() + static_cast<std::size_t>(picture_height_ - 1 - y) * picture_width_ * 4;
            for (int x = 0; x < picture_width_; ++x) {
                const unsigned char* rgba = row + x * 4;
                XPutPixel(image, x, y, channel(rgba[0], image->red_mask) | channel(rgba[1], image->green_mask) |
                                           channel(rgba[2], image->blue_mask));
            }
        }
        x_error_code = 0;
        const GC gc = XCreateGC(display_, request.pixmap, 0, nullptr);
        XPutImage(display_, request.pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(picture_width_),
                  static_cast<unsigned>(picture_height_));
        XFreeGC(display_, gc);
        XSync(display_, False);
        image->data = nullptr;  // the vector's
        XDestroyImage(image);
        return x_error_code == 0;
    }

    void release() {
        for (const auto& [id, texture] : textures_) glDeleteTextures(1, &texture.name);
        textures_.clear();
        copy_.clear();
        if (backend_) ImGui_ImplOpenGL3_Shutdown();
        backend_ = false;
        if (gui_context_) ImGui::DestroyContext();
        gui_context_ = false;
        if (context_) {
            glXMakeCurrent(display_, None, nullptr);
            glXDestroyContext(display_, context_);
            context_ = nullptr;
        }
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
    }

private:
    // The frame as it will be presented, read back before the swap (after
    // it, what a back buffer holds is the driver's business).
    void keep_picture(const ImDrawData& data) {
        picture_width_ = static_cast<int>(data.DisplaySize.x * data.FramebufferScale.x);
        picture_height_ = static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
        picture_.resize(static_cast<std::size_t>(std::max(picture_width_, 0)) * std::max(picture_height_, 0) * 4);
        if (picture_.empty()) return;
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, picture_width_, picture_height_, GL_RGBA, GL_UNSIGNED_BYTE, picture_.data());
    }

    // As the GUI library's own backend makes and fills its textures.
    bool apply(const draw_data_wire::TextureWork& work) {
        using Kind = draw_data_wire::TextureWork::Kind;
        const auto found = textures_.find(work.id);
        if (work.kind == Kind::create) {
            if (found != textures_.end()) return false;
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, work.width, work.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         work.pixels.data());
            textures_[work.id] = {texture, work.width, work.height};
            return true;
        }
        if (found == textures_.end()) return false;
        if (work.kind == Kind::destroy) {
            glDeleteTextures(1, &found->second.name);
            textures_.erase(found);
            return true;
        }
        if (work.width != found->second.width || work.height != found->second.height) return false;
        glBindTexture(GL_TEXTURE_2D, found->second.name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const unsigned char* pixels = work.pixels.data();
        for (const draw_data_wire::TextureWork::Rect& r : work.rects) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.w, r.h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            pixels += static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h) * 4;
        }
        return true;
    }

    struct Texture {
        GLuint name = 0;
        int width = 0, height = 0;
    };

    Display* display_ = nullptr;
    unsigned long window_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    std::vector<unsigned char> picture_;  // RGBA, bottom row first
    int picture_width_ = 0, picture_height_ = 0;
    GLXContext context_ = nullptr;
    bool gui_context_ = false;
    bool backend_ = false;
    std::map<int, Texture> textures_;
    draw_data_wire::DrawDataCopy copy_;
};

}  // namespace

int renderer_process_main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], renderer_flag) != 0) return -1;
    if (argc != 4) return 2;
    const unsigned long window = std::strtoul(argv[2], nullptr, 10);
    const long tool = std::strtol(argv[3], nullptr, 10);
    // Never outlive the tool, however it ends; one already gone ends this.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != tool) return 0;
    prctl(PR_SET_NAME, "hoopwright-gl");
    // A terminal's Ctrl-C or hang-up reaches the tool too, which takes the
    // window down in its own time and then closes the connection.
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    close_range(renderer_fd + 1, ~0U, 0);
    XSetIOErrorHandler(end_on_lost_display);

    GlRenderer renderer;
    std::string failure;
    const bool ready = renderer.make(window, failure);
    if (!send_line(renderer_fd, ready ? std::string() : failure) || !ready) return 1;

    std::vector<unsigned char> message;
    draw_data_wire::Frame frame;
    std::uint32_t size = 0;
    while (recv_all(renderer_fd, &size, sizeof size)) {
        if (size < 1 || size > max_frame_bytes) return 1;
        message.resize(size);
        if (!recv_all(renderer_fd, message.data(), size)) return 1;
        const unsigned char* body = message.data() + 1;
        const std::size_t body_size = size - 1;
        unsigned char done = 0;
        if (message[0] == static_cast<std::uint8_t>(Request::frame)) {
            done = draw_data_wire::decode(body, body_size, frame) && renderer.draw(frame);
        } else if (message[0] == static_cast<std::uint8_t>(Request::picture) && body_size == sizeof(PictureRequest)) {
            PictureRequest request{};
            std::memcpy(&request, body, sizeof request);
            done = renderer.put_picture(request);
        }
        if (!send_all(renderer_fd, &done, 1)) return 1;
    }
    return 0;
}

// ---- The tool's end ----

RendererProcess::~RendererProcess() { stop(); }

bool RendererProcess::start(unsigned long window, std::string& failure) {
    if (running()) return true;
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = std::string("no connection for the renderer: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], renderer_fd);
    // Signals as a freshly started program has them, whatever this thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string window_arg = std::to_string(window);
    std::string tool_arg = std::to_string(::getpid());
    char name[] = "hoopwright";
    char flag[sizeof "--panel-renderer"];
    std::strcpy(flag, renderer_flag);
    char* args[] = {name, flag, window_arg.data(), tool_arg.data(), nullptr};
    pid_t pid = -1;
    // This very executable, even if an update has replaced its file since.
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        failure = std::string("the renderer could not be started: ") + std::strerror(spawned);
        return false;
    }
    pid_ = pid;
    socket_ = ends[0];
    const timeval limit{reply_timeout_ms / 1000, (reply_timeout_ms % 1000) * 1000};
    setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    std::uint32_t size = 0;
    std::string line;
    if (!wait_readable(socket_, start_timeout_ms)) {
        failure = "the renderer did not start within " + std::to_string(start_timeout_ms / 1000) + " s";
    } else if (!recv_all(socket_, &size, sizeof size) || size > max_line_bytes ||
               (line.resize(size), !recv_all(socket_, line.data(), size))) {
        failure = "the renderer ended as it started";
    } else if (!line.empty()) {
        failure = line;
    } else {
        return true;
    }
    stop();
    return false;
}

bool RendererProcess::present(ImDrawData& frame, const float (&clear_rgba)[4], std::string& failure) {
    if (!running()) {
        failure = "no renderer";
        return false;
    }
    message_.assign(sizeof(std::uint32_t), 0);
    message_.push_back(static_cast<std::uint8_t>(Request::frame));
    draw_data_wire::encode(frame, clear_rgba, texture_ids_, message_);
    unsigned char presented = 0;
    if (!send_request(presented)) {
        failure = "the renderer ended or stalled";
    } else if (presented != 1) {
        failure = "the renderer refused a frame";
    } else {
        return true;
    }
    stop();
    return false;
}

bool RendererProcess::put_picture(unsigned long pixmap, int width, int height) {
    if (!running()) return false;
    message_.assign(sizeof(std::uint32_t), 0);
    message_.push_back(static_cast<std::uint8_t>(Request::picture));
    const PictureRequest request{static_cast<std::uint32_t>(pixmap), width, height};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&request);
    message_.insert(message_.end(), bytes, bytes + sizeof request);
    unsigned char done = 0;
    return send_request(done) && done == 1;
}

bool RendererProcess::send_request(unsigned char& answer) {
    const auto size = static_cast<std::uint32_t>(message_.size() - sizeof(std::uint32_t));
    std::memcpy(message_.data(), &size, sizeof size);
    return send_all(socket_, message_.data(), message_.size()) && recv_all(socket_, &answer, 1);
}

void RendererProcess::stop() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ <= 0) return;
    // It reads the end of the connection and exits; wait for that, bounded.
    // (glibc's <sys/pidfd.h> of this release declares it without C linkage.)
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (handle >= 0) {
        if (!wait_readable(handle, stop_timeout_ms)) ::kill(pid_, SIGKILL);
        ::close(handle);
    } else {
        ::kill(pid_, SIGKILL);
    }
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}
