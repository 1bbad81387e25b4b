#include "ui/update_line.h"

#include "info/software_info.h"
#include "info/version_order.h"
#include "platform/platform.h"
#include "config/options_store.h"
#include "config/player_options.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>

namespace UpdateLine {

bool wanted(std::string_view served, std::string_view own, std::string_view skipped) {
    if (!VersionOrder::is_newer(served, own)) return false;
    return !VersionOrder::compare(served, skipped) || VersionOrder::is_newer(served, skipped);
}

bool is_download_address(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url.size() > 2048) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    if (url[scheme.size()] == '/') return false;  // no host
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

void draw() {
    const std::string& served = software_info.version;
    if (!wanted(served, HOOPWRIGHT_VERSION, player_options.skipped_version())) return;
    ImGui::TextColored(ImVec4(0.55f, 0.85f, 0.55f, 1.0f), "有新版本：%s（当前 %s）", served.c_str(), HOOPWRIGHT_VERSION);
    ImGui::SameLine();
    if (ImGui::SmallButton(skip_label)) {
        // A failed save keeps the skip for this run; the panel says it was not saved.
        OptionsStore::set_skipped_version(served);
    }
    if (is_download_address(software_info.download_url)) {
        ImGui::SameLine();
        if (ImGui::TextLink(download_label) && !platform::open_in_browser(software_info.download_url)) {
            platform::diagnostic_line("无法打开浏览器：" + software_info.download_url);
        }
    }
    ImGui::Separator();
}

}  // namespace UpdateLine
