// The frame signature on hand-made draw data: every field that changes the
// picture changes the signature; an identical frame, rebuilt, does not.
#include "app/frame_signature.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

namespace {

// As ImGui::Render lists them (the library's own helper wants lists it wrote).
void add(ImDrawData& data, ImDrawList* list) {
    data.CmdLists.push_back(list);
    data.CmdListsCount = data.CmdLists.Size;
}

// One draw list with a quad and one command: a stand-in for a panel frame.
struct Fixture {
    ImDrawList list{nullptr};
    ImDrawList second{nullptr};
    ImTextureData texture;
    ImVector<ImTextureData*> textures;
    ImDrawData data;

    Fixture() {
        for (int i = 0; i < 4; ++i) {
            list.VtxBuffer.push_back(ImDrawVert{ImVec2(10.0f * i, 5.0f), ImVec2(0.5f, 0.25f), 0xFF8040C0u});
        }
        for (ImDrawIdx idx : {0, 1, 2, 0, 2, 3}) list.IdxBuffer.push_back(idx);
        ImDrawCmd cmd;
        cmd.ClipRect = ImVec4(0, 0, 400, 600);
        cmd.TexRef = ImTextureRef(ImTextureID(7));
        cmd.ElemCount = 6;
        list.CmdBuffer.push_back(cmd);
        data.Valid = true;
        data.DisplaySize = ImVec2(400, 600);
        data.FramebufferScale = ImVec2(1, 1);
        add(data, &list);
        texture.Status = ImTextureStatus_OK;
        textures.push_back(&texture);
        data.Textures = &textures;
    }
};

}  // namespace

TEST(FrameSignature, FirstFrameAndEveryVisibleChangeDiffer) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;
        bool differs;
    };
    const Case cases[] = {
        {"the same frame again", [](Fixture&) {}, false},
        {"a vertex colour", [](Fixture& f) { f.list.VtxBuffer[2].col = 0xFF8040C1u; }, true},
        {"a vertex position", [](Fixture& f) { f.list.VtxBuffer[0].pos.x = 0.5f; }, true},
        {"an index", [](Fixture& f) { f.list.IdxBuffer[5] = 1; }, true},
        {"a vertex more", [](Fixture& f) { f.list.VtxBuffer.push_back(f.list.VtxBuffer[0]); }, true},
        {"a clip rectangle", [](Fixture& f) { f.list.CmdBuffer[0].ClipRect.w = 599; }, true},
        {"a texture", [](Fixture& f) { f.list.CmdBuffer[0].TexRef = ImTextureRef(ImTextureID(8)); }, true},
        {"an element count", [](Fixture& f) { f.list.CmdBuffer[0].ElemCount = 3; }, true},
        {"an index offset", [](Fixture& f) { f.list.CmdBuffer[0].IdxOffset = 3; }, true},
        {"the display size", [](Fixture& f) { f.data.DisplaySize.y = 601; }, true},
        {"the display position", [](Fixture& f) { f.data.DisplayPos.x = 1; }, true},
        {"the framebuffer scale", [](Fixture& f) { f.data.FramebufferScale = ImVec2(2, 2); }, true},
        {"a second draw list",
         [](Fixture& f) {
             f.second.CmdBuffer.push_back(f.list.CmdBuffer[0]);
             add(f.data, &f.second);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSignature signature;
        Fixture first;
        EXPECT_TRUE(signature.changed(first.data));
        Fixture next;  // rebuilt from scratch: other addresses, same content
        c.change(next);
        EXPECT_EQ(signature.changed(next.data), c.differs);
        // Kept: the same frame once more is no change.
        EXPECT_FALSE(signature.changed(next.data));
    }
}

TEST(FrameSignature, TexturesPendingUnlessEveryTextureIsReady) {
    Fixture f;
    EXPECT_FALSE(textures_pending(f.data));
    for (ImTextureStatus status : {ImTextureStatus_WantCreate, ImTextureStatus_WantUpdates, ImTextureStatus_WantDestroy}) {
        f.texture.Status = status;
        EXPECT_TRUE(textures_pending(f.data)) << status;
    }
    f.texture.Status = ImTextureStatus_OK;
    f.data.Textures = nullptr;  // texture work handled elsewhere
    EXPECT_FALSE(textures_pending(f.data));
}
