// A tooltip for the item just drawn whose text wraps inside the display:
// ImGui's own tooltips are one line per text line and run off the right
// edge of a 400 px window with a sentence in them. GUI thread.
#pragma once

namespace WrappedTooltip {

// While the last item is hovered: `text` in a tooltip no wider than the
// display (nor than about 22 characters of the font), which the library
// then places wholly inside it.
void for_last_item(const char* text);

}  // namespace WrappedTooltip
