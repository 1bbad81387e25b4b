// The program's built-in font: what it holds, and that every character the
// panel's own texts showed in this test process is in it, so a new label can
// never silently turn into "?" on a system without a Chinese font; nor can
// an announcement in everyday Chinese.
#include "app/builtin_font.h"
#include "headless_gui.h"

#include <gtest/gtest.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
// A private copy of the library's font reader (its own is internal to it).
#define STBRP_STATIC
#define STB_RECT_PACK_IMPLEMENTATION
#include <imstb_rectpack.h>
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <set>
#include <string>

namespace {

const stbtt_fontinfo& builtin() {
    static const stbtt_fontinfo font = [] {
        stbtt_fontinfo info{};
        const auto data = builtin_font::data();
        if (!stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0))) info.numGlyphs = 0;
        return info;
    }();
    return font;
}

bool has_glyph(char32_t c) { return builtin().numGlyphs > 0 && stbtt_FindGlyphIndex(&builtin(), static_cast<int>(c)) != 0; }

// Code points of UTF-8 text (a broken sequence gives U+FFFD).
std::set<char32_t> code_points(const std::string& text) {
    std::set<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
        bool ok = extra >= 0 && i + extra < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        points.insert(ok ? c : U'\uFFFD');
        i += ok ? extra + 1 : 1;
    }
    return points;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// After the tests of this process: every character a logged frame showed,
// those of texts from outside the program aside.
class PanelTextsInBuiltinFont : public ::testing::Environment {
public:
    void TearDown() override {
        const std::set<char32_t> outside = code_points(headless::outside_text());
        std::string missing;
        for (const char32_t c : code_points(headless::shown_text())) {
            if (c >= 0x20 && !outside.count(c) && !has_glyph(c)) missing += utf8(c);
        }
        EXPECT_EQ(missing, "") << "the panel showed characters the built-in font lacks (is the text a string "
                                  "literal in src/? scripts/make-panel-font.py cuts the font from those)";
    }
};
[[maybe_unused]] ::testing::Environment* const coverage =
    ::testing::AddGlobalTestEnvironment(new PanelTextsInBuiltinFont);

TEST(BuiltinFont, IsOneReadableFaceWithItsOwnNameAndTheLicenceRecords) {
    ASSERT_GT(builtin().numGlyphs, 0);
    EXPECT_EQ(stbtt_GetNumberOfFonts(builtin_font::data().data()), 1);
    auto name = [](int id) {
        int length = 0;
        const char* text = stbtt_GetFontNameString(&builtin(), &length, STBTT_PLATFORM_ID_MICROSOFT,
                                                   STBTT_MS_EID_UNICODE_BMP, STBTT_MS_LANG_ENGLISH, id);
        std::string ascii;  // UTF-16BE, ASCII here
        for (int i = 1; text && i < length; i += 2) ascii += text[i];
        return ascii;
    };
    EXPECT_EQ(name(1), builtin_font::family);
    EXPECT_NE(name(0).find("Adobe"), std::string::npos) << name(0);  // the copyright
    EXPECT_NE(name(13).find("SIL Open Font License"), std::string::npos) << name(13);
    // About 0.8 MB, nearly all the everyday Chinese: the program grows by this much.
    EXPECT_LT(builtin_font::data().size(), 1024u * 1024);
}

// An announcement is the maker's text, not the program's: on a system with
// no Chinese font, everyday words must not turn into "?".
TEST(BuiltinFont, AnnouncementsInEverydayChineseReadWhole) {
    for (const std::string& text : {
             // the announcement the information server ships with
             std::string("欢迎使用 Hoopwright！按住快捷键即可完成隔扣，F1 开关工具，F2 切换单手/双手。"),
             std::string("新版本已发布，请前往官网下载。如有问题，请联系作者（QQ群）；感谢支持！"),
             std::string("服务器将于今晚十点维护约两小时，期间无法获取公告与版本信息。"),
         }) {
        std::string missing;
        for (const char32_t c : code_points(text)) {
            if (!has_glyph(c)) missing += utf8(c);
        }
        EXPECT_EQ(missing, "") << text;
    }
}

TEST(BuiltinFont, HoldsPrintableAsciiThePanelsTextsAndEverydayChineseNothingMore) {
    for (char32_t c = 0x20; c < 0x7F; ++c) EXPECT_TRUE(has_glyph(c)) << static_cast<char>(c);
    for (const char32_t c : code_points("工具状态已启用隔扣类型按键设置有新版本跳过此版本下载…，：")) {
        EXPECT_TRUE(has_glyph(c)) << utf8(c);
    }
    // A rare character (outside GB 2312) that no text of the program uses:
    // a check that sees this as missing sees a forgotten rare label too.
    EXPECT_FALSE(has_glyph(U'龘'));
}

}  // namespace
