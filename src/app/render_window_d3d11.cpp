// RenderWindow for Windows: a Win32 window presented with a Direct3D 11 swap
// chain, drawn with Dear ImGui's win32 and dx11 backends. The window
// procedure reports into the shell's WindowInbox.
#include "app/render_window.h"
#include "platform/win32/win32_text.h"
#include "platform/window_identity.h"

#include "app/windows/notify_icon.h"
#include "platform/platform.h"

#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace {

// The icon resource of hoopwright.rc ("1 ICON").
constexpr WORD icon_resource = 1;
static_assert(wait_without_timeout == INFINITE);

bool is_input_message(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_NCMOUSEMOVE ||
           message == WM_MOUSELEAVE || message == WM_SETFOCUS;
}

// The one window's inbox, for the window procedure (GUI thread); set before
// the window is made, so the messages of its creation are reported too.
WindowInbox* window_inbox = nullptr;

// The window's notification-area icon, and what its close box does: hide
// (set_close_hides) unless the program itself is closing (request_close).
NotifyIcon notify_icon;
bool close_hides = false;
bool closing = false;

// Simplified-Chinese fonts a system may have, the one the panel was designed
// with first.
const FontFile gui_fonts[] = {
    {"c:\\Windows\\Fonts\\msyh.ttc", 0},
    {"c:\\Windows\\Fonts\\msyh.ttf", 0},
    {"c:\\Windows\\Fonts\\Deng.ttf", 0},
    {"c:\\Windows\\Fonts\\simhei.ttf", 0},
    {"c:\\Windows\\Fonts\\simsun.ttc", 0},
    {"c:\\Windows\\Fonts\\NotoSansCJK-Regular.ttc", 2},  // face 2: SC
    {"c:\\Windows\\Fonts\\NotoSansSC-Regular.otf", 0},
    {"c:\\Windows\\Fonts\\wqy-microhei.ttc", 0},
};

bool readable(const char* path) {
    if (FILE* f = std::fopen(path, "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

using win32_text::wide_from_utf8;

std::string hresult_text(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

template <typename T>
void release(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

LRESULT WINAPI window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (notify_icon.handle(message, wparam, lparam)) return 0;
    if (window_inbox && is_input_message(message)) window_inbox->input();
    if (ImGui_ImplWin32_WndProcHandler(window, message, wparam, lparam)) return 1;
    switch (message) {
    case WM_PAINT:
        // Drawn by the next frame; validated here so WM_PAINT does not come
        // back at once while the loop waits.
        if (window_inbox) window_inbox->redraw();
        ValidateRect(window, nullptr);
        return 0;
    case WM_SIZE:
        if (window_inbox) {
            window_inbox->minimised(wparam == SIZE_MINIMIZED);
            if (wparam != SIZE_MINIMIZED) window_inbox->resized(LOWORD(lparam), HIWORD(lparam));
        }
        return 0;
    case WM_SYSCOMMAND:
        if ((wparam & 0xFFF0) == SC_KEYMENU) return 0;  // no window menu from Alt, F10, Alt+Space
        break;
    case WM_CLOSE:
        if (close_hides && !closing) {
            ShowWindow(window, SW_HIDE);
            return 0;
        }
        break;
    case WM_SHOWWINDOW:
        // Shown or hidden by a ShowWindow call (not by an owner's change).
        if (window_inbox && lparam == 0) window_inbox->hidden(wparam == FALSE);
        break;
    case WM_DESTROY:
        notify_icon.remove();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

struct RenderWindow::Impl {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* device_context = nullptr;
    IDXGISwapChain* swap_chain = nullptr;
    ID3D11RenderTargetView* render_target_view = nullptr;
    HWND window = nullptr;
    HINSTANCE instance = nullptr;
    bool class_registered = false;

    bool win32_backend = false;
    bool dx11_backend = false;
    // The driver the device was made with, for making it again at a restore.
    D3D_DRIVER_TYPE driver = D3D_DRIVER_TYPE_HARDWARE;
    bool renderer_released = false;
    MSG last_message{};

    HRESULT create_device(D3D_DRIVER_TYPE driver);
    // The render target view of back buffer 0, and its release (before the
    // buffers are resized or released).
    void create_render_target();
    void release_render_target() { release(render_target_view); }
};

HRESULT RenderWindow::Impl::create_device(D3D_DRIVER_TYPE driver) {
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc.Width = 0;
    desc.BufferDesc.Height = 0;
    desc.BufferDesc.RefreshRate.Numerator = 60;
    desc.BufferDesc.RefreshRate.Denominator = 1;
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BufferDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
    desc.BufferDesc.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = window;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL obtained{};
    return D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &desc,
                                         &swap_chain, &device, &obtained, &device_context);
}

void RenderWindow::Impl::create_render_target() {
    ID3D11Texture2D* back_buffer = nullptr;
    swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back_buffer));
    if (back_buffer) {
        device->CreateRenderTargetView(back_buffer, nullptr, &render_target_view);
        back_buffer->Release();
    }
}

RenderWindow::RenderWindow() : impl_(std::make_unique<Impl>()) {}

RenderWindow::~RenderWindow() {
    shutdown_gui();
    release_device();
}

bool RenderWindow::create(void* module_handle, const WindowPlacement& placement, std::string& failure) {
    Impl& s = *impl_;
    s.instance = static_cast<HINSTANCE>(module_handle);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_CLASSDC;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = s.instance;
    window_class.lpszClassName = window_identity::window_class;
    // The exe's own icon (its first icon resource) in the title bar and the
    // task bar, at the sizes the system draws them; else Windows' default.
    window_class.hIcon = static_cast<HICON>(LoadImageW(s.instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(s.instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    s.class_registered = RegisterClassExW(&window_class) != 0;

    const std::wstring title = wide_from_utf8(placement.title);
    window_inbox = &inbox;
    // Not every failure sets an error code; a stale one (the fetch's socket
    // error) would name the wrong cause.
    SetLastError(0);
    s.window = CreateWindowExW(0, window_identity::window_class, title.c_str(), WS_OVERLAPPEDWINDOW, placement.x, placement.y, placement.width,
                               placement.height, nullptr, nullptr, s.instance, nullptr);
    if (!s.window) {
        failure = "no window (CreateWindowExW failed, error " + std::to_string(GetLastError()) + ")";
        release_device();
        return false;
    }

    // Virtual machines, remote desktops and broken drivers may have no
    // hardware device: draw with the WARP software rasteriser instead. (The
    // test environment variable makes the hardware path fail on purpose.)
    const bool hardware_refused_for_test = std::getenv("HOOPWRIGHT_TEST_REFUSE_HARDWARE_DEVICE") != nullptr;
    HRESULT hr = hardware_refused_for_test ? DXGI_ERROR_UNSUPPORTED : s.create_device(D3D_DRIVER_TYPE_HARDWARE);
    if (FAILED(hr)) {
        const HRESULT warp = s.create_device(D3D_DRIVER_TYPE_WARP);
        s.driver = D3D_DRIVER_TYPE_WARP;
        if (SUCCEEDED(warp)) {
            platform::diagnostic_line("Direct3D：没有硬件设备（" + hresult_text(hr) + "），使用 WARP 软件设备");
        } else {
            failure = "no Direct3D 11 device (hardware " + hresult_text(hr) + ", WARP " + hresult_text(warp) + ")";
            release_device();  // the window, never shown, and its class too
            return false;
        }
    }
    s.create_render_target();
    ShowWindow(s.window, SW_SHOWDEFAULT);
    UpdateWindow(s.window);
    return true;
}

std::string RenderWindow::gui_settings_file() { return "imgui.ini"; }

std::vector<FontFile> RenderWindow::font_candidates() {
    std::vector<FontFile> fonts;
    for (const FontFile& font : gui_fonts) {
        if (readable(font.path.c_str())) fonts.push_back(font);
    }
    return fonts;
}

namespace {

// A few of the panel's characters: a face that lacks any is no use.
constexpr wchar_t probe_text[] = L"工具状态启用隔扣类型按键设置快捷软件版本";

// The face selected into `dc`, as bytes: the whole collection (table tag
// 'ttcf') or the whole font (tag 0), and which face of the collection it is
// (the one whose table directory, as table 0 gives it, the collection's
// directory offsets point at).
std::string narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminator
    return out;
}

FontBytes selected_font_bytes(HDC dc) {
    FontBytes font;
    constexpr DWORD collection_tag = 0x66637474;  // 'ttcf', bytes in file order
    DWORD size = GetFontData(dc, collection_tag, 0, nullptr, 0);
    const bool collection = size != GDI_ERROR && size > 12;
    if (!collection) size = GetFontData(dc, 0, 0, nullptr, 0);
    if (size == GDI_ERROR || size == 0) return {};
    font.bytes.resize(size);
    if (GetFontData(dc, collection ? collection_tag : 0, 0, font.bytes.data(), size) != size) return {};
    if (!collection) return font;
    auto u32 = [&](std::size_t at) {
        const unsigned char* p = font.bytes.data() + at;
        return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | DWORD{p[3]};
    };
    unsigned char directory[12 + 16 * 64] = {};
    const DWORD read = GetFontData(dc, 0, 0, directory, sizeof directory);
    const DWORD faces = u32(8);
    if (read == GDI_ERROR || read < 12 || 12 + 4 * std::size_t{faces} > size) return font;
    const std::size_t tables = (std::size_t{directory[4]} << 8) | directory[5];
    const std::size_t compared = std::min<std::size_t>(read, 12 + 16 * tables);
    for (DWORD i = 0; i < faces; ++i) {
        const std::size_t offset = u32(12 + 4 * std::size_t{i});
        if (offset + compared <= size && std::equal(directory, directory + compared, font.bytes.data() + offset)) {
            font.face = static_cast<int>(i);
            break;
        }
    }
    return font;
}

}  // namespace

FontBytes RenderWindow::mapped_system_font() {
    struct Request {
        const wchar_t* face;
        BYTE charset;
    };
    // YaHei as the panel was designed with, then SimSun, then whatever face
    // the mapper gives for the simplified-Chinese character set.
    constexpr Request requests[] = {
        {L"Microsoft YaHei", DEFAULT_CHARSET}, {L"SimSun", DEFAULT_CHARSET}, {L"", GB2312_CHARSET}};
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return {};
    FontBytes found;
    for (const Request& request : requests) {
        LOGFONTW wanted{};
        wanted.lfHeight = -18;
        wanted.lfCharSet = request.charset;
        wcsncpy(wanted.lfFaceName, request.face, LF_FACESIZE - 1);
        HFONT font = CreateFontIndirectW(&wanted);
        if (!font) continue;
        HGDIOBJ previous = SelectObject(dc, font);
        constexpr int probe_length = static_cast<int>(std::size(probe_text) - 1);
        WORD glyphs[probe_length] = {};
        const bool has_glyphs =
            GetGlyphIndicesW(dc, probe_text, probe_length, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == probe_length &&
            std::none_of(std::begin(glyphs), std::end(glyphs), [](WORD g) { return g == 0xFFFF; });
        if (has_glyphs) {
            found = selected_font_bytes(dc);
            wchar_t name[LF_FACESIZE] = {};
            GetTextFaceW(dc, LF_FACESIZE, name);
            found.name = narrow(name);
        }
        SelectObject(dc, previous);
        DeleteObject(font);
        if (!found.bytes.empty()) break;
    }
    DeleteDC(dc);
    return found;
}

bool RenderWindow::init_gui_backends(std::string& failure) {
    impl_->win32_backend = ImGui_ImplWin32_Init(impl_->window);
    if (impl_->win32_backend) impl_->dx11_backend = ImGui_ImplDX11_Init(impl_->device, impl_->device_context);
    if (impl_->dx11_backend) return true;
    failure = impl_->win32_backend ? "the GUI's Direct3D 11 renderer could not be set up"
                                   : "the GUI's Win32 platform backend could not be set up";
    // No window may stay on screen after a failed start.
    ShowWindow(impl_->window, SW_HIDE);
    return false;
}

void RenderWindow::resize_buffers(int width, int height) {
    Impl& s = *impl_;
    s.release_render_target();
    s.swap_chain->ResizeBuffers(0, static_cast<UINT>(width), static_cast<UINT>(height), DXGI_FORMAT_UNKNOWN, 0);
    s.create_render_target();
}

void RenderWindow::new_frame() {
    ImGui_ImplDX11_NewFrame();
    ImGui_ImplWin32_NewFrame();
}

void RenderWindow::present_frame(const float (&clear_rgba)[4]) {
    Impl& s = *impl_;
    s.device_context->OMSetRenderTargets(1, &s.render_target_view, nullptr);
    s.device_context->ClearRenderTargetView(s.render_target_view, clear_rgba);
    ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
    // Nobody saw this one: drawn again when the window system next asks for
    // the picture (WM_PAINT), the window is restored, input comes or the
    // shell's check finds it seen.
    if (s.swap_chain->Present(1, 0) == DXGI_STATUS_OCCLUDED) inbox.covered();
}

// The device goes with everything made from it (the swap chain, the
// renderer's shaders and buffers, the atlas texture); the window stays.
void RenderWindow::release_renderer() {
    Impl& s = *impl_;
    if (s.renderer_released || !s.dx11_backend) return;
    ImGui_ImplDX11_Shutdown();
    s.dx11_backend = false;
    s.device_context->ClearState();
    s.device_context->Flush();
    s.release_render_target();
    release(s.swap_chain);
    release(s.device_context);
    release(s.device);
    s.renderer_released = true;
    // The freed blocks go back to the system.
    HeapCompact(GetProcessHeap(), 0);
}

bool RenderWindow::restore_renderer(std::string& failure) {
    Impl& s = *impl_;
    if (!s.renderer_released) return true;
    // The driver that worked at start-up (hardware, or WARP where there was
    // none); a hardware device that is gone since (a driver update, a
    // removed GPU) falls back to WARP as at start-up.
    HRESULT hr = s.create_device(s.driver);
    if (FAILED(hr) && s.driver == D3D_DRIVER_TYPE_HARDWARE && SUCCEEDED(s.create_device(D3D_DRIVER_TYPE_WARP))) {
        s.driver = D3D_DRIVER_TYPE_WARP;
        hr = S_OK;
    }
    if (FAILED(hr)) {
        failure = "no Direct3D 11 device (" + hresult_text(hr) + ")";
        return false;
    }
    s.create_render_target();
    s.dx11_backend = ImGui_ImplDX11_Init(s.device, s.device_context);
    if (!s.dx11_backend) {
        failure = "the GUI's Direct3D 11 renderer could not be set up";
        s.release_render_target();
        release(s.swap_chain);
        release(s.device_context);
        release(s.device);
        return false;
    }
    // The atlas texture follows with the next frame's texture work.
    s.renderer_released = false;
    return true;
}

bool RenderWindow::renderer_released() const { return impl_->renderer_released; }

void RenderWindow::check_covered() {
    // A test present shows nothing and costs next to nothing; any other
    // answer than "occluded" has the next frame presented, which tells.
    if (impl_->swap_chain && impl_->swap_chain->Present(0, DXGI_PRESENT_TEST) == DXGI_STATUS_OCCLUDED) {
        inbox.covered();
    } else {
        inbox.redraw();
    }
}

bool RenderWindow::process_one_message() {
    if (!PeekMessageW(&impl_->last_message, nullptr, 0, 0, PM_REMOVE)) return false;
    TranslateMessage(&impl_->last_message);
    DispatchMessageW(&impl_->last_message);
    return true;
}

bool RenderWindow::quit_received() const { return impl_->last_message.message == WM_QUIT; }

void RenderWindow::request_close() {
    closing = true;
    if (impl_->window) PostMessageW(impl_->window, WM_CLOSE, 0, 0);
}

void RenderWindow::wait_for_input(std::uint32_t timeout_ms) {
    // Wakes for anything in the queue, including what arrived before the
    // call; wait_without_timeout is INFINITE.
    MsgWaitForMultipleObjectsEx(0, nullptr, timeout_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

// A posted message ends the wait above (and is handled as one message); posted
// to the window rather than the thread, so a modal move or size loop does not
// drop it.
void RenderWindow::wake() { PostMessageW(impl_->window, WM_NULL, 0, 0); }

void RenderWindow::add_tray_icon(const TrayView& view) {
    if (impl_->window) notify_icon.add(impl_->window, impl_->instance, inbox, view);
}

void RenderWindow::update_tray_icon(const TrayView& view) { notify_icon.update(view); }

void RenderWindow::remove_tray_icon() { notify_icon.remove(); }

void RenderWindow::set_close_hides(bool hides) { close_hides = hides; }

void RenderWindow::hide_window() {
    if (impl_->window) ShowWindow(impl_->window, SW_HIDE);
}

void RenderWindow::show_window() {
    HWND window = impl_->window;
    if (!window) return;
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // A click on the icon lets its owner take the foreground.
    SetForegroundWindow(window);
}

void RenderWindow::show_startup_failure(const std::string& text) {
    // A GUI-subsystem program has no console for the diagnostic line.
    MessageBoxW(nullptr, wide_from_utf8(text).c_str(), window_identity::message_caption, MB_OK | MB_ICONERROR);
}

void RenderWindow::shutdown_gui() {
    if (impl_->dx11_backend) ImGui_ImplDX11_Shutdown();
    if (impl_->win32_backend) ImGui_ImplWin32_Shutdown();
    impl_->dx11_backend = impl_->win32_backend = false;
}

void RenderWindow::release_device() {
    Impl& s = *impl_;
    s.release_render_target();
    release(s.swap_chain);
    release(s.device_context);
    release(s.device);
    notify_icon.remove();
    if (s.window) {
        // Closed by the user it is gone already; the quit its destruction
        // posts comes after the loop and is never read.
        if (IsWindow(s.window)) DestroyWindow(s.window);
        s.window = nullptr;
    }
    if (s.class_registered) {
        UnregisterClassW(window_identity::window_class, s.instance);
        s.class_registered = false;
    }
    window_inbox = nullptr;
}

// Direct3D draws from the program's own process.
int render_window_process_main(int /*argc*/, char** /*argv*/) { return -1; }

void* executable_module_handle() { return GetModuleHandleW(nullptr); }
const wchar_t* process_command_line() { return GetCommandLineW(); }
