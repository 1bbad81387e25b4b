// A Dear ImGui context with no window and no renderer, for driving the panel
// and its popups in tests: frames are started and ended by hand, the mouse is
// fed through the input queue, and each frame yields the texts it rendered
// (in order) and the interactive items it submitted (with their rectangles),
// reported by the library's item hooks.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <vector>

namespace headless {

struct Item {
    std::string window;  // name of the window the item was submitted in
    std::string label;   // as passed to the widget
    ImRect rect;
    ImGuiItemStatusFlags flags = 0;
    bool disabled = false;  // submitted inside BeginDisabled

    ImVec2 center() const { return rect.GetCenter(); }
    bool checked() const { return (flags & ImGuiItemStatusFlags_Checked) != 0; }
};

struct Frame {
    // The frame's rendered text as the library's text log writes it: items
    // on one row share a line, buttons appear as "[ label ]", radio buttons
    // as "(x)"/"( )" before their label, bullets as "*" (see the tests).
    std::string text;
    std::vector<Item> items;

    // The last item with this label, or null.
    const Item* find(std::string_view label) const;
    // Lines of `text`, with leading/trailing blanks trimmed and empty lines
    // dropped.
    std::vector<std::string> lines() const;
};

// Owns the one ImGui context (400 x 600 display, no settings file).
class Gui {
public:
    explicit Gui(ImVec2 display = ImVec2(400, 600));
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Input for the next frame.
    void mouse_move(ImVec2 pos);
    void mouse_button(bool down);

    void begin_frame();
    Frame end_frame();
};

// For a GUI set up elsewhere: the same frame bracket without owning the
// context (NewFrame, then the log; the log, then Render).
void begin_logged_frame();
Frame end_logged_frame();
// The log alone, for frames begun and ended by someone else (the shell, with
// the headless RenderWindow): start it after NewFrame, finish it before
// Render.
void start_frame_log();
Frame finish_frame_log();

// All text that logged frames showed in this process, and beside it the
// texts of those frames that come from outside the program (the served
// record, program names): for the check that the built-in font has every
// character the panel's own texts use (builtin_font_test.cpp).
const std::string& shown_text();
const std::string& outside_text();

// Sets up a context the way Gui does; returns it.
ImGuiContext* create_context(ImVec2 display);
// The same set-up for the current context, made elsewhere (by AppShell).
// With `renderer_textures`, the context is told its renderer creates and
// updates textures as the library asks (as the program's renderers do, so
// the font atlas grows on demand); the caller then plays that renderer with
// serve_texture_requests. Without, the atlas is built once, on the CPU.
void prepare_context(ImVec2 display, bool renderer_textures = false);

// A context set up as create_context does, with the program's own font (its
// simplified Chinese face at 18 px, as the program loads it), for layout
// checks at the default window size; null when the font cannot be loaded.
ImGuiContext* create_program_font_context(ImVec2 display);

// Answers the texture requests of the last rendered frame as a renderer
// would (create, update, destroy); returns how many there were.
int serve_texture_requests();
// Destroys every texture the renderer holds, as a renderer's shutdown does.
void release_textures();

}  // namespace headless
