// The options popup's view of the tool's own timing record: the last dunk
// and, over the dunks the record holds (the last 100), the median and the
// worst of each figure, in ms, each row explained in a tooltip on its name.
// So a player sees whether their own machine keeps the timing. The bound of
// the detection shows only where keys are polled (Windows). 清除 starts the
// view afresh. GUI thread, inside the popup.
#pragma once

namespace TimingView {

void draw();

// The section's texts (for tests).
inline constexpr const char* heading_format = "本机计时（最近 %zu 次隔扣）";
inline constexpr const char* no_dunk_yet = "本机计时：隔扣一次后在此显示";
inline constexpr const char* clear_label = "清除";
inline constexpr const char* bound_label = "最多可能等待";
inline constexpr const char* column_last = "上一次";
inline constexpr const char* column_median = "中位数";
inline constexpr const char* column_worst = "最差";

}  // namespace TimingView
