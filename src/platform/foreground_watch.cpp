// The foreground program's part of the seam for the real backends: one
// ForegroundCache over the backend's source, started on first use and kept
// with its thread to the process's end.
#include "platform/foreground_cache.h"
#include "platform/platform.h"

#include <utility>

namespace platform {
namespace {

ForegroundCache& cache() {
    static ForegroundCache* const cache = [] {
        auto* made = new ForegroundCache();
        if (ForegroundSource* source = open_foreground_source()) made->start(*source, "foreground");
        return made;
    }();
    return *cache;
}

}  // namespace

std::string foreground_program() { return cache().program(); }

bool foreground_is_current() { return cache().is_current(); }

void watch_foreground(std::function<void()> listener) { cache().watch(std::move(listener)); }

}  // namespace platform
