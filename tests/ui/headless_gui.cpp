#include "headless_gui.h"

#include "info/software_info.h"
#include "platform/platform.h"
#include "config/player_options.h"

#include <cstdarg>
#include <sstream>

namespace {

struct Recorder {
    std::vector<headless::Item> items;
    ImRect last_rect;
    ImGuiID last_id = 0;
};
Recorder recorder;

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

// Item hooks the library calls when built with IMGUI_ENABLE_TEST_ENGINE.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID id, const ImRect& bb, const ImGuiLastItemData*) {
    recorder.last_id = id;
    recorder.last_rect = bb;
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    headless::Item item;
    item.window = ctx->CurrentWindow ? ctx->CurrentWindow->Name : "";
    item.label = label ? label : "";
    item.rect = id == recorder.last_id ? recorder.last_rect : ctx->LastItemData.Rect;
    item.flags = flags;
    item.disabled = (ctx->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    recorder.items.push_back(item);
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }

namespace headless {

const Item* Frame::find(std::string_view label) const {
    const Item* found = nullptr;
    for (const auto& item : items) {
        if (item.label == label) found = &item;
    }
    return found;
}

std::vector<std::string> Frame::lines() const {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

ImGuiContext* create_context(ImVec2 display) {
    ImGuiContext* ctx = ImGui::CreateContext();
    prepare_context(display);
    return ctx;
}

void prepare_context(ImVec2 display, bool renderer_textures) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    if (renderer_textures) {
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    } else {
        // No renderer: the atlas is built once, on the CPU.
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ctx->TestEngineHookItems = true;
}

ImGuiContext* create_program_font_context(ImVec2 display) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImFontConfig config;
    config.FontNo = HOOPWRIGHT_TEST_CJK_FONT_INDEX;
    if (!ImGui::GetIO().Fonts->AddFontFromFileTTF(HOOPWRIGHT_TEST_CJK_FONT, 18.0f, &config,
                                                  ImGui::GetIO().Fonts->GetGlyphRangesChineseSimplifiedCommon())) {
        ImGui::DestroyContext(ctx);
        return nullptr;
    }
    prepare_context(display);  // builds the atlas with that font
    return ctx;
}

int serve_texture_requests() {
    static ImTextureID next_id = 1;
    const ImDrawData* frame = ImGui::GetDrawData();
    if (!frame || !frame->Textures) return 0;
    int served = 0;
    for (ImTextureData* texture : *frame->Textures) {
        switch (texture->Status) {
        case ImTextureStatus_WantCreate:
            texture->SetTexID(next_id++);
            texture->SetStatus(ImTextureStatus_OK);
            break;
        case ImTextureStatus_WantUpdates:
            texture->SetStatus(ImTextureStatus_OK);
            break;
        case ImTextureStatus_WantDestroy:
            texture->SetTexID(ImTextureID_Invalid);
            texture->SetStatus(ImTextureStatus_Destroyed);
            break;
        default:
            continue;
        }
        ++served;
    }
    return served;
}

void release_textures() {
    for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
        if (texture->Status == ImTextureStatus_Destroyed) continue;
        texture->SetTexID(ImTextureID_Invalid);
        texture->SetStatus(ImTextureStatus_Destroyed);
    }
    ImGui::GetIO().BackendFlags &= ~ImGuiBackendFlags_RendererHasTextures;
}

Gui::Gui(ImVec2 display) { create_context(display); }

Gui::~Gui() { ImGui::DestroyContext(); }

void Gui::mouse_move(ImVec2 pos) { ImGui::GetIO().AddMousePosEvent(pos.x, pos.y); }

void Gui::mouse_button(bool down) { ImGui::GetIO().AddMouseButtonEvent(0, down); }

void Gui::begin_frame() { begin_logged_frame(); }

Frame Gui::end_frame() { return end_logged_frame(); }

void begin_logged_frame() {
    ImGui::NewFrame();
    start_frame_log();
}

Frame end_logged_frame() {
    Frame frame = finish_frame_log();
    ImGui::Render();
    return frame;
}

void start_frame_log() {
    recorder = {};
    ImGui::GetCurrentContext()->TestEngineHookItems = true;
    ImGui::LogToBuffer();
}

namespace {
std::string all_shown, all_outside;
}  // namespace

const std::string& shown_text() { return all_shown; }
const std::string& outside_text() { return all_outside; }

Frame finish_frame_log() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    Frame frame;
    // The log ends lines with CR LF on Windows; tests compare with LF.
    for (const char* c = g.LogBuffer.c_str(); *c; ++c) {
        if (*c != '\r') frame.text += *c;
    }
    all_shown += frame.text;
    for (const std::string* outside : {&software_info.name, &software_info.version, &software_info.announcement}) {
        all_outside += *outside;
    }
    all_outside += player_options.game_program() + platform::foreground_program();
    for (const std::string& program : platform::visible_programs()) all_outside += program;
    ImGui::LogFinish();
    frame.items = std::move(recorder.items);
    recorder = {};
    return frame;
}

}  // namespace headless
