// A file's bytes mapped read-only into memory, for a large file of which
// only small parts are read (a font collection the GUI rasterises glyphs
// from on demand): only the pages read are resident, and they are the
// system's file cache, not the program's own memory. Part of the seam for
// the real backends.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class MappedFile {
public:
    // Empty (data() null) when the file cannot be opened or mapped.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform
