#include "app/gui_font.h"

#include "app/builtin_font.h"
#include "platform/mapped_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace gui_font {
namespace {

std::unique_ptr<platform::MappedFile> mapped_font;

// The library frees font data it owns when its atlas goes; the mapped font
// is not its to free (the mapping ends with the process).
void* allocate(std::size_t size, void*) { return std::malloc(size); }
void release(void* pointer, void*) {
    if (!mapped_font || pointer != mapped_font->data()) std::free(pointer);
}

}  // namespace

ImFont* add_mapped(ImGuiIO& io, const char* path, int face, float size_px, const ImWchar* ranges) {
    auto file = std::make_unique<platform::MappedFile>(path);
    if (!file->data() || file->size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    ImGui::SetAllocatorFunctions(allocate, release);
    ImFontConfig config;
    config.FontNo = face;
    config.Flags |= ImFontFlags_NoLoadError;
    // Owned by the atlas as far as it knows, so it makes no copy of its own.
    config.FontDataOwnedByAtlas = true;
    mapped_font = std::move(file);  // before the call: a failed load frees the data at once
    ImFont* font = io.Fonts->AddFontFromMemoryTTF(const_cast<void*>(mapped_font->data()),
                                                  static_cast<int>(mapped_font->size()), size_px, &config, ranges);
    if (!font) mapped_font.reset();
    return font;
}

ImFont* add_copy(ImGuiIO& io, const std::vector<unsigned char>& bytes, int face, float size_px,
                 const ImWchar* ranges) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    void* copy = IM_ALLOC(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    ImFontConfig config;
    config.FontNo = face;
    config.Flags |= ImFontFlags_NoLoadError;
    config.FontDataOwnedByAtlas = true;  // also a failed load frees the copy
    return io.Fonts->AddFontFromMemoryTTF(copy, static_cast<int>(bytes.size()), size_px, &config, ranges);
}

ImFont* add_builtin(ImGuiIO& io, float size_px) {
    const std::span<const unsigned char> font = builtin_font::data();
    ImFontConfig config;
    config.Flags |= ImFontFlags_NoLoadError;
    config.FontDataOwnedByAtlas = false;  // static data of the program
    // The library never writes font data it does not own.
    return io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(font.data()), static_cast<int>(font.size()),
                                          size_px, &config, nullptr);
}

}  // namespace gui_font
