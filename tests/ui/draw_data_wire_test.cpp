// A GUI frame through the renderer process's wire: what the renderer draws
// is exactly what the library rendered, textures included, and a message
// that is short, long or points outside itself is refused whole.
#include "app/draw_data_wire.h"
#include "app/frame_signature.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <vector>

namespace {

using draw_data_wire::Frame;
using draw_data_wire::TextureWork;

const float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};

// A context whose renderer takes texture requests, as the Linux panel's does.
struct WireGui {
    WireGui() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 600);
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    }
    ~WireGui() {
        for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
            texture->SetTexID(ImTextureID_Invalid);
            texture->SetStatus(ImTextureStatus_Destroyed);
        }
        ImGui::DestroyContext();
    }

    // A panel-like frame; `big` adds text at a size not baked yet.
    ImDrawData& frame(bool big = false) {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::Begin("panel");
        ImGui::Text("Tool on");
        ImGui::Button("Options");
        if (big) {
            ImGui::PushFont(nullptr, 40.0f);
            ImGui::Text("Dunk");
            ImGui::PopFont();
        }
        ImGui::End();
        ImGui::Render();
        return *ImGui::GetDrawData();
    }
};

std::vector<unsigned char> encoded(ImDrawData& data, draw_data_wire::TextureIds& ids) {
    std::vector<unsigned char> out;
    draw_data_wire::encode(data, clear, ids, out);
    return out;
}

std::vector<unsigned char> rect_pixels(ImTextureData& texture, const TextureWork::Rect& r) {
    std::vector<unsigned char> pixels;
    for (int row = 0; row < r.h; ++row) {
        const auto* at = static_cast<const unsigned char*>(texture.GetPixelsAt(r.x, r.y + row));
        pixels.insert(pixels.end(), at, at + r.w * 4);
    }
    return pixels;
}

}  // namespace

TEST(DrawDataWire, AFrameArrivesAsTheLibraryRenderedItWithItsAtlas) {
    WireGui gui;
    draw_data_wire::TextureIds ids;
    ImDrawData& data = gui.frame();
    ASSERT_NE(data.Textures, nullptr);
    ImTextureData& atlas = *(*data.Textures)[0];
    ASSERT_EQ(atlas.Status, ImTextureStatus_WantCreate);
    const std::vector<unsigned char> message = encoded(data, ids);

    // The atlas is marked made, with the id the commands now carry.
    EXPECT_EQ(atlas.Status, ImTextureStatus_OK);
    EXPECT_EQ(atlas.TexID, ImTextureID(1));

    Frame frame;
    ASSERT_TRUE(draw_data_wire::decode(message.data(), message.size(), frame));
    EXPECT_EQ(std::vector<float>(frame.clear_rgba, frame.clear_rgba + 4), std::vector<float>(clear, clear + 4));
    ASSERT_EQ(frame.textures.size(), 1u);
    const TextureWork& work = frame.textures[0];
    EXPECT_EQ(work.kind, TextureWork::Kind::create);
    EXPECT_EQ(work.id, 1);
    EXPECT_EQ(work.width, atlas.Width);
    EXPECT_EQ(work.height, atlas.Height);
    EXPECT_EQ(work.pixels, rect_pixels(atlas, {0, 0, atlas.Width, atlas.Height}));

    // Rebuilt, the draw data has the very signature of the original.
    draw_data_wire::DrawDataCopy copy;
    ImDrawData& rebuilt = copy.set(frame, [](int id) { return ImTextureID(id); });
    for (ImDrawList* list : data.CmdLists) {
        for (ImDrawCmd& cmd : list->CmdBuffer) cmd.TexRef = ImTextureRef(cmd.GetTexID());
    }
    FrameSignature signature;
    signature.changed(data);
    EXPECT_FALSE(signature.changed(rebuilt));
    EXPECT_EQ(rebuilt.TotalVtxCount, data.TotalVtxCount);
    EXPECT_EQ(rebuilt.TotalIdxCount, data.TotalIdxCount);
    EXPECT_EQ(rebuilt.Textures, nullptr);
}

TEST(DrawDataWire, NewGlyphsTravelAsTheAtlasRectanglesThatChanged) {
    WireGui gui;
    draw_data_wire::TextureIds ids;
    encoded(gui.frame(), ids);
    // A quiet frame carries no texture work.
    Frame frame;
    std::vector<unsigned char> message = encoded(gui.frame(), ids);
    ASSERT_TRUE(draw_data_wire::decode(message.data(), message.size(), frame));
    EXPECT_TRUE(frame.textures.empty());

    ImDrawData& data = gui.frame(true);
    ImTextureData& atlas = *(*data.Textures)[0];
    ASSERT_EQ(atlas.Status, ImTextureStatus_WantUpdates);
    std::vector<TextureWork::Rect> updates;
    for (const ImTextureRect& r : atlas.Updates) updates.push_back({r.x, r.y, r.w, r.h});
    message = encoded(data, ids);
    ASSERT_TRUE(draw_data_wire::decode(message.data(), message.size(), frame));
    ASSERT_EQ(frame.textures.size(), 1u);
    const TextureWork& work = frame.textures[0];
    EXPECT_EQ(work.kind, TextureWork::Kind::update);
    EXPECT_EQ(work.id, 1);
    ASSERT_EQ(work.rects.size(), updates.size());
    std::vector<unsigned char> pixels;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        EXPECT_EQ(work.rects[i].x, updates[i].x);
        EXPECT_EQ(work.rects[i].y, updates[i].y);
        EXPECT_EQ(work.rects[i].w, updates[i].w);
        EXPECT_EQ(work.rects[i].h, updates[i].h);
        const std::vector<unsigned char> rect = rect_pixels(atlas, updates[i]);
        pixels.insert(pixels.end(), rect.begin(), rect.end());
    }
    EXPECT_EQ(work.pixels, pixels);
    EXPECT_EQ(atlas.Status, ImTextureStatus_OK);
}

// A renderer that ended took its textures: the library makes the atlas again,
// whole, under a new id, from the pixels it kept.
TEST(DrawDataWire, ATextureTheRendererLostIsMadeAgainWholeUnderANewId) {
    WireGui gui;
    draw_data_wire::TextureIds ids;
    encoded(gui.frame(), ids);
    ImTextureData& atlas = *ImGui::GetPlatformIO().Textures[0];
    atlas.SetTexID(ImTextureID_Invalid);
    atlas.SetStatus(ImTextureStatus_Destroyed);

    const std::vector<unsigned char> message = encoded(gui.frame(), ids);
    Frame frame;
    ASSERT_TRUE(draw_data_wire::decode(message.data(), message.size(), frame));
    ASSERT_EQ(frame.textures.size(), 1u);
    EXPECT_EQ(frame.textures[0].kind, TextureWork::Kind::create);
    EXPECT_EQ(frame.textures[0].id, 2);
    EXPECT_EQ(frame.textures[0].pixels, rect_pixels(atlas, {0, 0, atlas.Width, atlas.Height}));
    for (const Frame::List& list : frame.lists) {
        for (const Frame::Command& cmd : list.commands) EXPECT_EQ(cmd.texture, 2);
    }
}

// A texture the renderer never had (asked for, then dropped or changed
// before any frame reached it): nothing to destroy, and an update is the
// whole texture.
TEST(DrawDataWire, ATextureTheRendererNeverHadIsNotDestroyedAndIsUpdatedWhole) {
    ImTextureData texture;
    texture.Create(ImTextureFormat_RGBA32, 4, 2);
    ImVector<ImTextureData*> textures;
    textures.push_back(&texture);
    ImDrawData data;
    data.Valid = true;
    data.Textures = &textures;
    draw_data_wire::TextureIds ids;
    Frame frame;

    texture.SetStatus(ImTextureStatus_WantDestroy);
    texture.UnusedFrames = 1;
    std::vector<unsigned char> message = encoded(data, ids);
    ASSERT_TRUE(draw_data_wire::decode(message.data(), message.size(), frame));
    EXPECT_TRUE(frame.textures.empty());
    EXPECT_EQ(texture.Status, ImTextureStatus_Destroyed);

    texture.SetStatus(ImTextureStatus_WantUpdates);
    texture.Updates.push_back(ImTextureRect{0, 0, 1, 1});
    message = encoded(data, ids);
    ASSERT_TRUE(draw_data_wire::decode(message.data(), message.size(), frame));
    ASSERT_EQ(frame.textures.size(), 1u);
    EXPECT_EQ(frame.textures[0].kind, TextureWork::Kind::create);
    EXPECT_EQ(frame.textures[0].pixels.size(), 4u * 2 * 4);
    EXPECT_EQ(texture.TexID, ImTextureID(frame.textures[0].id));
    texture.SetTexID(ImTextureID_Invalid);
    texture.SetStatus(ImTextureStatus_Destroyed);
}

TEST(DrawDataWire, EveryShortOrLongMessageIsRefused) {
    WireGui gui;
    draw_data_wire::TextureIds ids;
    std::vector<unsigned char> message = encoded(gui.frame(true), ids);
    Frame frame;
    for (std::size_t size = 0; size < message.size(); ++size) {
        ASSERT_FALSE(draw_data_wire::decode(message.data(), size, frame)) << "cut to " << size << " bytes";
    }
    message.push_back(0);
    EXPECT_FALSE(draw_data_wire::decode(message.data(), message.size(), frame));
}

// Hand-made messages, each with one field pointing outside what it carries.
TEST(DrawDataWire, CountsOffsetsAndIndicesOutsideTheMessageAreRefused) {
    struct Case {
        const char* name;
        int texture_x;       // the update rectangle's left edge (texture 8 wide)
        ImDrawIdx index;     // one index of three (3 vertices)
        unsigned idx_offset; // the command's first index (3 indices)
        bool accepted;
    };
    const Case cases[] = {
        {"all inside", 4, 2, 0, true},
        {"update rectangle past the texture's edge", 5, 2, 0, false},
        {"index past the vertices", 4, 3, 0, false},
        {"command's indices past the list", 4, 2, 1, false},
    };
    for (const Case& c : cases) {
        ImDrawList list(nullptr);
        for (int i = 0; i < 3; ++i) list.VtxBuffer.push_back(ImDrawVert{ImVec2(1, 2), ImVec2(0, 0), 0xFFFFFFFFu});
        for (ImDrawIdx idx : {ImDrawIdx(0), ImDrawIdx(1), c.index}) list.IdxBuffer.push_back(idx);
        ImDrawCmd cmd;
        cmd.TexRef = ImTextureRef(ImTextureID(1));
        cmd.IdxOffset = c.idx_offset;
        cmd.ElemCount = 3 - c.idx_offset + (c.idx_offset ? 1 : 0);
        list.CmdBuffer.push_back(cmd);
        ImTextureData texture;
        texture.Create(ImTextureFormat_RGBA32, 8, 8);
        texture.SetTexID(ImTextureID(1));
        texture.SetStatus(ImTextureStatus_WantUpdates);
        texture.Updates.push_back(ImTextureRect{static_cast<unsigned short>(c.texture_x), 0, 4, 2});
        ImVector<ImTextureData*> textures;
        textures.push_back(&texture);
        ImDrawData data;
        data.Valid = true;
        data.CmdLists.push_back(&list);
        data.CmdListsCount = 1;
        data.Textures = &textures;
        draw_data_wire::TextureIds ids;
        std::vector<unsigned char> message;
        draw_data_wire::encode(data, clear, ids, message);
        Frame frame;
        EXPECT_EQ(draw_data_wire::decode(message.data(), message.size(), frame), c.accepted) << c.name;
        texture.SetTexID(ImTextureID_Invalid);
        texture.SetStatus(ImTextureStatus_Destroyed);
        texture.DestroyPixels();
        data.CmdLists.clear();
    }
}
