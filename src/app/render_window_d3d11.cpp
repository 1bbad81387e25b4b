// RenderWindow for Windows: a Win32 window presented with a Direct3D 11 swap
// chain, drawn with Dear ImGui's win32 and dx11 backends.
#include "app/render_window.h"

#include "app/gui_font.h"

#include "info/software_info.h"
#include "info/software_info_client.h"

#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>

#include <chrono>
#include <cstdio>
#include <string>

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace {

constexpr wchar_t class_name[] = L"Hoopwright";
constexpr int window_x = 100, window_y = 100;
constexpr int window_width = 400, window_height = 600;  // outer size, frame included
constexpr int software_id = 3;
constexpr float font_size = 18.0f;
constexpr float clear_colour[4] = {0.45f, 0.55f, 0.60f, 1.00f};

// Pacing: a minimised or covered window is not drawn; it looks again after
// this long. Frames start at most once per 60 Hz slot: where Present waits
// for the vertical blank this never delays a frame, and where it does not
// (a virtual display) it keeps the loop from spinning.
constexpr std::uint32_t hidden_wait_ms = 10;
constexpr auto frame_slot = std::chrono::microseconds(16'667);
// With no input to the window for a second, the panel only has to follow
// changes made elsewhere (hotkeys, a capture): ten frames a second do.
constexpr auto quiet_after = std::chrono::seconds(1);
constexpr auto quiet_frame_slot = std::chrono::microseconds(100'000);

// When the window last received input; written by the window procedure.
std::chrono::steady_clock::time_point last_input = std::chrono::steady_clock::now();

bool is_input_message(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_NCMOUSEMOVE ||
           message == WM_MOUSELEAVE || message == WM_SETFOCUS || message == WM_SIZE;
}

// Size changes reported by the window procedure, applied by the next frame;
// both written and read on the GUI thread only.
std::uint32_t pending_resize_width = 0;
std::uint32_t pending_resize_height = 0;

// The GUI font: the one the panel was designed with, then other simplified
// Chinese fonts a system may have; the library's built-in font when none is.
struct FontFile {
    const char* path;
    int face;
};
constexpr FontFile fallback_fonts[] = {
    {"c:\\Windows\\Fonts\\msyh.ttf", 0},
    {"c:\\Windows\\Fonts\\Deng.ttf", 0},
    {"c:\\Windows\\Fonts\\simhei.ttf", 0},
    {"c:\\Windows\\Fonts\\simsun.ttc", 0},
    {"c:\\Windows\\Fonts\\NotoSansCJK-Regular.ttc", 2},  // face 2: SC
    {"c:\\Windows\\Fonts\\NotoSansSC-Regular.otf", 0},
    {"c:\\Windows\\Fonts\\wqy-microhei.ttc", 0},
};

void add_gui_font(ImGuiIO& io) {
    const ImWchar* ranges = io.Fonts->GetGlyphRangesChineseSimplifiedCommon();
    if (gui_font::add_mapped(io, "c:\\Windows\\Fonts\\msyh.ttc", 0, font_size, ranges)) return;
    for (const FontFile& font : fallback_fonts) {
        if (gui_font::add_mapped(io, font.path, font.face, font_size, ranges)) return;
    }
    ImFontConfig config;
    config.SizePixels = font_size;
    io.Fonts->AddFontDefault(&config);
}

// The version is UTF-8 text from the server; the title needs UTF-16.
std::wstring window_title(const std::string& version) {
    std::wstring title = L"Hoopwright - ";
    if (version.empty()) return title;
    const int n = MultiByteToWideChar(CP_UTF8, 0, version.data(), static_cast<int>(version.size()), nullptr, 0);
    if (n <= 0) return title;
    const std::size_t prefix = title.size();
    title.resize(prefix + static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, version.data(), static_cast<int>(version.size()), title.data() + prefix, n);
    return title;
}

template <typename T>
void release(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

LRESULT WINAPI window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (is_input_message(message)) last_input = std::chrono::steady_clock::now();
    if (ImGui_ImplWin32_WndProcHandler(window, message, wparam, lparam)) return 1;
    switch (message) {
    case WM_SIZE:
        if (wparam == SIZE_MINIMIZED) return 0;
        pending_resize_width = LOWORD(lparam);
        pending_resize_height = HIWORD(lparam);
        return 0;
    case WM_SYSCOMMAND:
        if ((wparam & 0xFFF0) == SC_KEYMENU) return 0;  // no window menu from Alt, F10, Alt+Space
        break;
    case WM_DESTROY:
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

    bool gui_context = false;
    bool win32_backend = false;
    bool dx11_backend = false;
    MSG last_message{};

    bool occluded = false;
    std::chrono::steady_clock::time_point last_frame_start{};
};

RenderWindow::RenderWindow() : impl_(std::make_unique<Impl>()) {}

RenderWindow::~RenderWindow() {
    shutdown_gui();
    release_device();
}

bool RenderWindow::create(void* module_handle) {
    const HINSTANCE instance = static_cast<HINSTANCE>(module_handle);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_CLASSDC;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);

    // Blocking, before the window exists; on failure the version stays empty.
    SoftwareInfoClient::fetch(software_id);
    const std::wstring title = window_title(software_info.version);

    impl_->window = CreateWindowExW(0, class_name, title.c_str(), WS_OVERLAPPEDWINDOW, window_x, window_y,
                                    window_width, window_height, nullptr, nullptr, instance, nullptr);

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
    desc.OutputWindow = impl_->window;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;

    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL obtained{};
    const HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2,
                                                     D3D11_SDK_VERSION, &desc, &impl_->swap_chain, &impl_->device,
                                                     &obtained, &impl_->device_context);
    if (FAILED(hr)) {
        release_device();
        // The window was never shown; destroy it so the class can go too.
        if (impl_->window) DestroyWindow(impl_->window);
        impl_->window = nullptr;
        UnregisterClassW(class_name, instance);
        return false;
    }
    create_render_target();
    ShowWindow(impl_->window, SW_SHOWDEFAULT);
    UpdateWindow(impl_->window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    impl_->gui_context = true;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    add_gui_font(io);
    ImGui::StyleColorsDark();

    impl_->win32_backend = ImGui_ImplWin32_Init(impl_->window);
    if (impl_->win32_backend) impl_->dx11_backend = ImGui_ImplDX11_Init(impl_->device, impl_->device_context);
    if (!impl_->dx11_backend) {
        // No window may stay on screen after a failed start.
        ShowWindow(impl_->window, SW_HIDE);
        return false;
    }
    return true;
}

void RenderWindow::create_render_target() {
    ID3D11Texture2D* back_buffer = nullptr;
    impl_->swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back_buffer));
    if (back_buffer) {
        impl_->device->CreateRenderTargetView(back_buffer, nullptr, &impl_->render_target_view);
        back_buffer->Release();
    }
}

void RenderWindow::release_render_target() { release(impl_->render_target_view); }

void RenderWindow::apply_pending_resize() {
    if (pending_resize_width == 0 || pending_resize_height == 0) return;
    release_render_target();
    impl_->swap_chain->ResizeBuffers(0, pending_resize_width, pending_resize_height, DXGI_FORMAT_UNKNOWN, 0);
    pending_resize_width = pending_resize_height = 0;
    create_render_target();
}

void RenderWindow::begin_frame() {
    ImGui_ImplDX11_NewFrame();
    ImGui_ImplWin32_NewFrame();
    ImGui::NewFrame();
    impl_->device_context->OMSetRenderTargets(1, &impl_->render_target_view, nullptr);
    impl_->device_context->ClearRenderTargetView(impl_->render_target_view, clear_colour);
}

void RenderWindow::end_frame() {
    ImGui::Render();
    ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
    const HRESULT hr = impl_->swap_chain->Present(1, 0);
    impl_->occluded = hr == DXGI_STATUS_OCCLUDED;
}

bool RenderWindow::process_one_message() {
    if (!PeekMessageW(&impl_->last_message, nullptr, 0, 0, PM_REMOVE)) return false;
    TranslateMessage(&impl_->last_message);
    DispatchMessageW(&impl_->last_message);
    return true;
}

bool RenderWindow::quit_received() const { return impl_->last_message.message == WM_QUIT; }

std::uint32_t RenderWindow::idle_wait_ms() {
    Impl& s = *impl_;
    if (!s.window || IsIconic(s.window)) return hidden_wait_ms;
    if (s.occluded) {
        // Ask without presenting whether the window can be seen again.
        if (s.swap_chain->Present(0, DXGI_PRESENT_TEST) == DXGI_STATUS_OCCLUDED) return hidden_wait_ms;
        s.occluded = false;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - s.last_frame_start;
    const auto slot = now - last_input < quiet_after ? frame_slot : quiet_frame_slot;
    if (since < slot)
        return static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(slot - since).count());
    s.last_frame_start = now;
    return 0;
}

void RenderWindow::shutdown_gui() {
    if (impl_->dx11_backend) ImGui_ImplDX11_Shutdown();
    if (impl_->win32_backend) ImGui_ImplWin32_Shutdown();
    impl_->dx11_backend = impl_->win32_backend = false;
    if (impl_->gui_context && ImGui::GetCurrentContext()) ImGui::DestroyContext();
    impl_->gui_context = false;
}

void RenderWindow::release_device() {
    release(impl_->render_target_view);
    release(impl_->swap_chain);
    release(impl_->device_context);
    release(impl_->device);
}

void* executable_module_handle() { return GetModuleHandleW(nullptr); }
const wchar_t* process_command_line() { return GetCommandLineW(); }
