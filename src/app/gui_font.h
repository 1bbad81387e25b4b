// The panel's font, read from the font file where it lies instead of from a
// private copy: the GUI library rasterises glyphs on demand and keeps the
// whole font for that, and a CJK collection is ~20 MB of which the panel
// reads a small part. Mapped, only the parts read are resident, as the
// system's file cache.
#pragma once

#include <imgui.h>

#include <vector>

namespace gui_font {

// Adds face `face` of the font file at `path` at `size_px` to the atlas,
// limited to `ranges`. Null when the file is missing or is no usable font
// (the library then reports nothing; the caller tries another). At most one
// font added this way is kept; it stays mapped until the process ends.
ImFont* add_mapped(ImGuiIO& io, const char* path, int face, float size_px, const ImWchar* ranges);

// The same for font bytes the system handed over (copied: the atlas keeps
// them). Null when they are no usable font.
ImFont* add_copy(ImGuiIO& io, const std::vector<unsigned char>& bytes, int face, float size_px,
                 const ImWchar* ranges);

// The program's built-in font (builtin_font.h), every glyph it has; read in
// place. Null only if the library cannot read it.
ImFont* add_builtin(ImGuiIO& io, float size_px);

}  // namespace gui_font
