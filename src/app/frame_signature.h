// What a finished GUI frame would put on the screen, reduced to bytes, so
// the frame loop can tell a frame that looks like the last presented one
// from one that does not and skip drawing the former.
#pragma once

#include <vector>

struct ImDrawData;

class FrameSignature {
public:
    // Takes the signature of `frame` (after ImGui::Render) and keeps it.
    // True when it differs from the one kept before (always, the first
    // time). The signature covers everything the renderer turns
    // into pixels apart from texture contents: the display rectangle and
    // framebuffer scale, and per draw list its vertex and index bytes and
    // each command's clip rectangle, texture, offsets and element count.
    bool changed(const ImDrawData& frame);

private:
    // Empty until the first frame: a signature always holds the display rectangle.
    std::vector<unsigned char> last_;
    std::vector<unsigned char> next_;
};

// True when the frame carries a texture the renderer must create, update or
// destroy (the dynamic font atlas after new glyphs): such a frame must reach
// the renderer even if it looks the same.
bool textures_pending(const ImDrawData& frame);
