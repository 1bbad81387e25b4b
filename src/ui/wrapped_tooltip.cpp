#include "ui/wrapped_tooltip.h"

#include <imgui.h>

#include <algorithm>

namespace WrappedTooltip {
namespace {

// A comfortable line on a wide display, in font heights.
constexpr float widest_line_em = 22.0f;

}  // namespace

void for_last_item(const char* text) {
    if (!ImGui::BeginItemTooltip()) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The library keeps a tooltip inside the display less its safe-area
    // margin when it fits: the text's width plus the tooltip's own padding.
    const float fits = ImGui::GetIO().DisplaySize.x - 2.0f * style.DisplaySafeAreaPadding.x -
                       2.0f * style.WindowPadding.x - 2.0f;
    const float width = std::max(1.0f, std::min(ImGui::GetFontSize() * widest_line_em, fits));
    // Window-local: the text starts at the padding.
    ImGui::PushTextWrapPos(style.WindowPadding.x + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace WrappedTooltip
