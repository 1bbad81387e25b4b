#include "app/frame_signature.h"

#include <imgui.h>

#include <cstring>
#include <utility>

namespace {

template <typename T>
void append(std::vector<unsigned char>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <typename T>
void append_all(std::vector<unsigned char>& out, const ImVector<T>& values) {
    append(out, values.Size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.Data);
    out.insert(out.end(), bytes, bytes + sizeof(T) * static_cast<std::size_t>(values.Size));
}

}  // namespace

// A copy of the bytes compared with memcmp rather than a hash: exact, and
// cheaper than hashing the ~100 KB of a panel frame byte by byte.
bool FrameSignature::changed(const ImDrawData& frame) {
    next_.clear();
    append(next_, frame.DisplayPos);
    append(next_, frame.DisplaySize);
    append(next_, frame.FramebufferScale);
    append(next_, frame.CmdListsCount);
    for (const ImDrawList* list : frame.CmdLists) {
        append_all(next_, list->VtxBuffer);
        append_all(next_, list->IdxBuffer);
        append(next_, list->CmdBuffer.Size);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            append(next_, cmd.ClipRect);
            // The reference itself: its id may not exist yet (a texture still
            // to be created), and a texture that changes forces a frame anyway.
            append(next_, cmd.TexRef._TexData);
            append(next_, cmd.TexRef._TexID);
            append(next_, cmd.VtxOffset);
            append(next_, cmd.IdxOffset);
            append(next_, cmd.ElemCount);
            append(next_, cmd.UserCallback);
            append(next_, cmd.UserCallbackData);
        }
    }
    const bool differs = next_.size() != last_.size() || std::memcmp(next_.data(), last_.data(), next_.size()) != 0;
    std::swap(last_, next_);
    return differs;
}

bool textures_pending(const ImDrawData& frame) {
    if (!frame.Textures) return false;
    for (const ImTextureData* texture : *frame.Textures) {
        if (texture->Status != ImTextureStatus_OK) return true;
    }
    return false;
}
