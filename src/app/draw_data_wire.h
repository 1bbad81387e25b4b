// A finished GUI frame as bytes and back: how the Linux panel hands each
// frame to its renderer process (render_window_gl.cpp), which draws it with
// the GUI library's OpenGL 3 backend. Both ends are the same executable, so
// vertices, indices and rectangles travel as their in-memory bytes; the
// reading end still checks every count and offset against the message, so a
// short or garbled message is refused whole, never drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <imgui.h>

namespace draw_data_wire {

// One texture's work for the renderer, in RGBA (4 bytes a pixel).
struct TextureWork {
    enum class Kind : std::uint8_t { create = 1, update = 2, destroy = 3 };
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    Kind kind = Kind::create;
    int id = 0;  // the texture's id in draw commands (never 0)
    int width = 0, height = 0;
    // create: the whole texture; update: the rectangles that changed;
    // destroy: none. `pixels` holds their rows one rectangle after another.
    std::vector<Rect> rects;
    std::vector<unsigned char> pixels;
};

// What a frame message carries.
struct Frame {
    float clear_rgba[4] = {0, 0, 0, 0};
    ImVec2 display_pos, display_size, framebuffer_scale;
    std::vector<TextureWork> textures;
    struct Command {
        ImVec4 clip_rect;
        int texture = 0;
        unsigned int vtx_offset = 0, idx_offset = 0, elem_count = 0;
    };
    struct List {
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<Command> commands;
    };
    std::vector<List> lists;
};

// The sending end's texture ids: a texture the frame asks to create gets the
// next id, which the library's draw commands then carry.
class TextureIds {
public:
    int next() { return next_++; }

private:
    int next_ = 1;
};

// Appends `frame` (after ImGui::Render) to `out`, with the texture work its
// texture list asks for, and marks that work done in the library's textures
// (ids set, statuses OK or destroyed), as a renderer backend does. A
// texture that is not RGBA, and any draw callback, is left out.
void encode(ImDrawData& frame, const float (&clear_rgba)[4], TextureIds& ids, std::vector<unsigned char>& out);

// Reads one message made by encode. False, with `frame` unspecified, for a
// message that is short, has bytes left over, or whose counts, offsets or
// indices point outside what it carries.
bool decode(const unsigned char* data, std::size_t size, Frame& frame);

// The library's draw data for a decoded frame, as the renderer backend takes
// it: draw lists owned here, command textures as `texture_of` names them, no
// texture work (the renderer does that itself). On the current GUI context.
class DrawDataCopy {
public:
    DrawDataCopy() = default;
    ~DrawDataCopy();
    DrawDataCopy(const DrawDataCopy&) = delete;
    DrawDataCopy& operator=(const DrawDataCopy&) = delete;

    ImDrawData& set(const Frame& frame, const std::function<ImTextureID(int)>& texture_of);
    // Lets go of the lists, as must happen before the GUI context ends.
    void clear();

private:
    ImDrawData data_;
    std::vector<ImDrawList*> lists_;
};

}  // namespace draw_data_wire
