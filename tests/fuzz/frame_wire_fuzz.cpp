// The renderer process's frame messages: whatever bytes arrive, decode
// either refuses them or gives a frame a renderer can draw without reading
// outside it (every index names a vertex of its list, every texture
// rectangle lies in its texture and has its pixels), and the draw data
// rebuilt from it holds exactly its vertices and indices.
#include "app/draw_data_wire.h"
#include "fuzz_check.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ImGuiContext* const gui = ImGui::CreateContext();
    (void)gui;
    draw_data_wire::Frame frame;
    if (!draw_data_wire::decode(data, size, frame)) return 0;

    for (const draw_data_wire::TextureWork& work : frame.textures) {
        std::size_t pixel_bytes = 0;
        for (const draw_data_wire::TextureWork::Rect& r : work.rects) {
            FUZZ_REQUIRE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0);
            FUZZ_REQUIRE(r.x + r.w <= work.width && r.y + r.h <= work.height);
            pixel_bytes += static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h) * 4;
        }
        FUZZ_REQUIRE(pixel_bytes == work.pixels.size());
    }

    draw_data_wire::DrawDataCopy copy;
    ImDrawData& drawn = copy.set(frame, [](int id) { return static_cast<ImTextureID>(id); });
    std::size_t vertices = 0, indices = 0;
    for (const draw_data_wire::Frame::List& list : frame.lists) {
        vertices += list.vertices.size();
        indices += list.indices.size();
    }
    FUZZ_REQUIRE(drawn.CmdListsCount == static_cast<int>(frame.lists.size()));
    FUZZ_REQUIRE(drawn.TotalVtxCount == static_cast<int>(vertices));
    FUZZ_REQUIRE(drawn.TotalIdxCount == static_cast<int>(indices));
    // As a renderer reads them: each command's indices, each one's vertex.
    float sum = 0;
    for (const ImDrawList* list : drawn.CmdLists) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
                FUZZ_REQUIRE(i < static_cast<unsigned>(list->IdxBuffer.Size));
                const unsigned vertex = list->IdxBuffer[static_cast<int>(i)] + cmd.VtxOffset;
                FUZZ_REQUIRE(vertex < static_cast<unsigned>(list->VtxBuffer.Size));
                sum += list->VtxBuffer[static_cast<int>(vertex)].pos.x;
            }
        }
    }
    (void)sum;
    return 0;
}
