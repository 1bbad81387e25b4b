#include "record_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace info_server {
namespace {

// A new, empty file beside `file` with a name no other export uses: created
// here (O_EXCL), never through a link or over anything already there, with
// the mode a plain file creation gives. Returns its descriptor; `temporary`
// is its path.
int create_temporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
        temporary = file.parent_path() / ("." + file.filename().string() + suffix);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0) {
            errno = EIO;
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::filesystem::path exported_file(const std::filesystem::path& dir, std::int32_t id) {
    return dir / std::string(api_prefix.substr(1)) / std::to_string(id);
}

void export_records(const Records& records, const std::filesystem::path& dir) {
    const std::filesystem::path folder = exported_file(dir, 0).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error(folder.string() + ": " + ec.message());

    for (const auto& [id, body] : records) {
        const std::filesystem::path file = exported_file(dir, id);
        std::filesystem::path temporary;
        const int fd = create_temporary(file, temporary);
        if (fd < 0) throw std::runtime_error(file.string() + ": " + std::strerror(errno));
        // Whole on disk before it takes the record's name.
        const bool written = write_all(fd, body) && ::fsync(fd) == 0;
        const int write_error = errno;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            const int error = !written ? write_error : errno;
            ::unlink(temporary.c_str());
            throw std::runtime_error(file.string() + ": " + std::strerror(error));
        }
        std::filesystem::rename(temporary, file, ec);
        if (ec) {
            const std::string reason = ec.message();
            ::unlink(temporary.c_str());
            throw std::runtime_error(file.string() + ": " + reason);
        }
    }
}

}  // namespace info_server
