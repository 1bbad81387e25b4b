#include "app/draw_data_wire.h"

#include <cstring>

namespace draw_data_wire {

namespace {

// Layout of a message (native byte order; both ends are one executable):
//   clear colour (4 floats), display pos, size, framebuffer scale (ImVec2)
//   u32 texture count, each: u8 kind, i32 id, width, height, u32 rect
//     count, the rects (4 i32 each), then their pixel rows
//   u32 list count, each: u32 vertex, index and command counts, the
//     vertices, the indices, then the commands (clip rect, i32 texture,
//     u32 vertex offset, index offset, element count)
constexpr int max_texture_side = 16384;

template <typename T>
void put(std::vector<unsigned char>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void put_bytes(std::vector<unsigned char>& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

void put_rect_pixels(std::vector<unsigned char>& out, ImTextureData& texture, int x, int y, int w, int h) {
    for (int row = 0; row < h; ++row) put_bytes(out, texture.GetPixelsAt(x, y + row), static_cast<std::size_t>(w) * 4);
}

void put_texture_work(std::vector<unsigned char>& out, ImTextureData& texture, TextureIds& ids, std::uint32_t& count) {
    const auto head = [&](TextureWork::Kind kind, int id, std::uint32_t rects) {
        put(out, static_cast<std::uint8_t>(kind));
        put(out, static_cast<std::int32_t>(id));
        put(out, static_cast<std::int32_t>(texture.Width));
        put(out, static_cast<std::int32_t>(texture.Height));
        put(out, rects);
        ++count;
    };
    const auto rect = [&](int x, int y, int w, int h) {
        for (const int v : {x, y, w, h}) put(out, static_cast<std::int32_t>(v));
    };
    // One the renderer never had: dropped here, or sent whole.
    if (texture.TexID == ImTextureID_Invalid && texture.Status == ImTextureStatus_WantDestroy) {
        texture.SetStatus(ImTextureStatus_Destroyed);
        return;
    }
    const bool unsent = texture.TexID == ImTextureID_Invalid && texture.Status == ImTextureStatus_WantUpdates;
    if ((texture.Status == ImTextureStatus_WantCreate || unsent) && texture.Format == ImTextureFormat_RGBA32) {
        const int id = ids.next();
        head(TextureWork::Kind::create, id, 1);
        rect(0, 0, texture.Width, texture.Height);
        put_rect_pixels(out, texture, 0, 0, texture.Width, texture.Height);
        texture.SetTexID(static_cast<ImTextureID>(id));
        texture.SetStatus(ImTextureStatus_OK);
    } else if (texture.Status == ImTextureStatus_WantUpdates && texture.Format == ImTextureFormat_RGBA32) {
        head(TextureWork::Kind::update, static_cast<int>(texture.TexID), static_cast<std::uint32_t>(texture.Updates.Size));
        for (const ImTextureRect& r : texture.Updates) rect(r.x, r.y, r.w, r.h);
        for (const ImTextureRect& r : texture.Updates) put_rect_pixels(out, texture, r.x, r.y, r.w, r.h);
        texture.SetStatus(ImTextureStatus_OK);
    } else if (texture.Status == ImTextureStatus_WantDestroy && texture.UnusedFrames > 0) {
        head(TextureWork::Kind::destroy, static_cast<int>(texture.TexID), 0);
        texture.SetTexID(ImTextureID_Invalid);
        texture.SetStatus(ImTextureStatus_Destroyed);
    }
}

// Reads forward through a message; every read is checked against its end.
class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : at_(data), end_(data + size) {}

    template <typename T>
    bool get(T& value) {
        if (left() < sizeof value) return false;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return true;
    }

    // `count` items of T into `values`; the count is checked against the
    // bytes left before anything is allocated.
    template <typename T>
    bool get_array(std::vector<T>& values, std::size_t count) {
        if (count > left() / sizeof(T)) return false;
        values.resize(count);
        if (count != 0) std::memcpy(values.data(), at_, count * sizeof(T));
        at_ += count * sizeof(T);
        return true;
    }

    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

private:
    const unsigned char* at_;
    const unsigned char* end_;
};

bool read_texture(Reader& in, TextureWork& work) {
    std::uint8_t kind = 0;
    std::int32_t id = 0, width = 0, height = 0;
    std::uint32_t rect_count = 0;
    if (!in.get(kind) || !in.get(id) || !in.get(width) || !in.get(height) || !in.get(rect_count)) return false;
    if (kind < 1 || kind > 3 || id == 0) return false;
    if (width < 1 || height < 1 || width > max_texture_side || height > max_texture_side) return false;
    work.kind = static_cast<TextureWork::Kind>(kind);
    work.id = id;
    work.width = width;
    work.height = height;
    if (rect_count > in.left() / (4 * sizeof(std::int32_t))) return false;
    work.rects.resize(rect_count);
    std::size_t pixel_bytes = 0;
    for (TextureWork::Rect& r : work.rects) {
        if (!in.get(r.x) || !in.get(r.y) || !in.get(r.w) || !in.get(r.h)) return false;
        if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || r.w > width - r.x || r.h > height - r.y) return false;
        pixel_bytes += static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h) * 4;
    }
    switch (work.kind) {
        case TextureWork::Kind::create:
            if (rect_count != 1 || work.rects[0].w != width || work.rects[0].h != height) return false;
            break;
        case TextureWork::Kind::update:
            if (rect_count == 0) return false;
            break;
        case TextureWork::Kind::destroy:
            if (rect_count != 0) return false;
            break;
    }
    return in.get_array(work.pixels, pixel_bytes);
}

bool read_list(Reader& in, Frame::List& list) {
    std::uint32_t vertex_count = 0, index_count = 0, command_count = 0;
    if (!in.get(vertex_count) || !in.get(index_count) || !in.get(command_count)) return false;
    if (!in.get_array(list.vertices, vertex_count) || !in.get_array(list.indices, index_count)) return false;
    if (!in.get_array(list.commands, command_count)) return false;
    for (const Frame::Command& cmd : list.commands) {
        if (cmd.idx_offset > index_count || cmd.elem_count > index_count - cmd.idx_offset) return false;
        if (cmd.vtx_offset > vertex_count) return false;
        for (std::size_t i = cmd.idx_offset; i < cmd.idx_offset + cmd.elem_count; ++i) {
            if (list.indices[i] >= vertex_count - cmd.vtx_offset) return false;
        }
    }
    return true;
}

}  // namespace

void encode(ImDrawData& frame, const float (&clear_rgba)[4], TextureIds& ids, std::vector<unsigned char>& out) {
    for (const float c : clear_rgba) put(out, c);
    put(out, frame.DisplayPos);
    put(out, frame.DisplaySize);
    put(out, frame.FramebufferScale);

    const std::size_t texture_count_at = out.size();
    std::uint32_t texture_count = 0;
    put(out, texture_count);
    if (frame.Textures) {
        for (ImTextureData* texture : *frame.Textures) put_texture_work(out, *texture, ids, texture_count);
    }
    std::memcpy(out.data() + texture_count_at, &texture_count, sizeof texture_count);

    put(out, static_cast<std::uint32_t>(frame.CmdLists.Size));
    for (const ImDrawList* list : frame.CmdLists) {
        put(out, static_cast<std::uint32_t>(list->VtxBuffer.Size));
        put(out, static_cast<std::uint32_t>(list->IdxBuffer.Size));
        put(out, static_cast<std::uint32_t>(list->CmdBuffer.Size));
        put_bytes(out, list->VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<std::size_t>(list->VtxBuffer.Size));
        put_bytes(out, list->IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(list->IdxBuffer.Size));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            Frame::Command wire{cmd.ClipRect, static_cast<int>(cmd.GetTexID()), cmd.VtxOffset, cmd.IdxOffset,
                                cmd.ElemCount};
            // The panel adds no callbacks; one would mean nothing in another process.
            if (cmd.UserCallback) wire.elem_count = 0;
            put(out, wire);
        }
    }
}

bool decode(const unsigned char* data, std::size_t size, Frame& frame) {
    Reader in(data, size);
    for (float& c : frame.clear_rgba) {
        if (!in.get(c)) return false;
    }
    if (!in.get(frame.display_pos) || !in.get(frame.display_size) || !in.get(frame.framebuffer_scale)) return false;
    std::uint32_t texture_count = 0;
    if (!in.get(texture_count)) return false;
    frame.textures.clear();
    for (std::uint32_t i = 0; i < texture_count; ++i) {
        TextureWork work;
        if (!read_texture(in, work)) return false;
        frame.textures.push_back(std::move(work));
    }
    std::uint32_t list_count = 0;
    if (!in.get(list_count) || list_count > in.left() / (3 * sizeof(std::uint32_t))) return false;
    frame.lists.assign(list_count, {});
    for (Frame::List& list : frame.lists) {
        if (!read_list(in, list)) return false;
    }
    return in.left() == 0;
}

DrawDataCopy::~DrawDataCopy() { clear(); }

void DrawDataCopy::clear() {
    for (ImDrawList* list : lists_) IM_DELETE(list);
    lists_.clear();
    data_.Clear();
}

ImDrawData& DrawDataCopy::set(const Frame& frame, const std::function<ImTextureID(int)>& texture_of) {
    clear();
    data_.Valid = true;
    data_.DisplayPos = frame.display_pos;
    data_.DisplaySize = frame.display_size;
    data_.FramebufferScale = frame.framebuffer_scale;
    data_.Textures = nullptr;
    for (const Frame::List& wire : frame.lists) {
        ImDrawList* list = IM_NEW(ImDrawList)(ImGui::GetDrawListSharedData());
        lists_.push_back(list);
        list->VtxBuffer.resize(static_cast<int>(wire.vertices.size()));
        if (!wire.vertices.empty()) {
            std::memcpy(list->VtxBuffer.Data, wire.vertices.data(), wire.vertices.size() * sizeof(ImDrawVert));
        }
        list->IdxBuffer.resize(static_cast<int>(wire.indices.size()));
        if (!wire.indices.empty()) {
            std::memcpy(list->IdxBuffer.Data, wire.indices.data(), wire.indices.size() * sizeof(ImDrawIdx));
        }
        list->CmdBuffer.resize(0);
        for (const Frame::Command& wire_cmd : wire.commands) {
            ImDrawCmd cmd;
            cmd.ClipRect = wire_cmd.clip_rect;
            cmd.TexRef = ImTextureRef(texture_of(wire_cmd.texture));
            cmd.VtxOffset = wire_cmd.vtx_offset;
            cmd.IdxOffset = wire_cmd.idx_offset;
            cmd.ElemCount = wire_cmd.elem_count;
            list->CmdBuffer.push_back(cmd);
        }
        // Not AddDrawList: its checks are of a list the library filled itself.
        data_.CmdLists.push_back(list);
        data_.CmdListsCount += 1;
        data_.TotalVtxCount += list->VtxBuffer.Size;
        data_.TotalIdxCount += list->IdxBuffer.Size;
    }
    return data_;
}

}  // namespace draw_data_wire
