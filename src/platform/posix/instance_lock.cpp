// One instance at a time on Linux: an exclusive flock on hoopwright.lock in
// the configuration folder, asked without waiting and held on an open
// descriptor until the process ends. The kernel drops the lock with the
// last descriptor, at any exit, kill -9 included, so a stale file never
// blocks a start and the file is never removed (removing it would let a
// third start lock a new file while the second still holds the old one).
#include "platform/platform.h"
#include "platform/window_identity.h"
#include "platform/posix/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {


long holder = 0;

std::string error_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The decimal process id at the start of the file, or 0.
long read_pid(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

}  // namespace

namespace instance_lock {
long holder_pid() { return holder; }
}  // namespace instance_lock

InstanceClaim claim_single_instance(std::string& why) {
    const std::string folder = config_directory();
    make_directory(folder);
    const std::string path = folder + "/" + window_identity::instance_lock_file;
    // Not through a symbolic link: the holder writes its id into the file.
    // Read-only where it cannot be written (a read-only folder that already
    // has the file): the lock works the same, only without the id.
    bool writable = true;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        writable = false;
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        why = error_text(path, errno);
        return InstanceClaim::unavailable;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = path + ": not a regular file";
        close(fd);
        return InstanceClaim::unavailable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            holder = read_pid(fd);
            close(fd);
            return InstanceClaim::taken;
        }
        why = error_text(path, error);
        close(fd);
        return InstanceClaim::unavailable;
    }
    // Held: the descriptor stays open (and the lock with it) until the end.
    if (writable) {
        const std::string id = std::to_string(static_cast<long>(getpid())) + "\n";
        if (ftruncate(fd, 0) == 0) {
            const ssize_t written = pwrite(fd, id.data(), id.size(), 0);
            (void)written;  // the id only helps to find the window
        }
    }
    return InstanceClaim::held;
}

}  // namespace platform
