#include "record_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace info_server {
namespace {

// File time stamps advance in coarse ticks: a rewrite of the same size within
// one tick keeps size and time. A look this close after the stamp is not
// proof that nothing changed since.
constexpr auto stamp_margin = std::chrono::seconds(1);

// The whole file, or why it cannot be read. Only a regular file is read: a
// folder fails every read, and opening a named pipe would wait for a writer
// while every request waits on the store.
struct FileText {
    std::optional<std::string> text;
    std::string problem;  // when there is no text
};

FileText read_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {std::nullopt, std::strerror(errno)};
    FileText result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.problem = "not a regular file";
    } else {
        std::string text;
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                result.text = std::move(text);
                break;
            } else if (errno != EINTR) {
                result.problem = std::strerror(errno);
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

RecordStore::RecordStore(std::filesystem::path file, Reporter report)
    : file_(std::move(file)), report_(std::move(report)), records_(std::make_shared<Records>()) {}

std::optional<RecordStore::Stamp> RecordStore::stamp_now() const {
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(file_, ec);
    if (ec) return std::nullopt;
    const auto size = std::filesystem::file_size(file_, ec);
    if (ec) return std::nullopt;
    return Stamp{modified, size};
}

// A rewrite keeps both size and time only within the clock tick of the
// stamp. A stamp shows every later change once the last read came a margin
// after it (later writes get later times), and while the clock is still a
// margin short of it (a time in the future: a write now gets today's time,
// so the file need not be read on every request until then).
bool RecordStore::stamp_is_trusted(std::filesystem::file_time_type now) const {
    return !seen_ || seen_->modified + stamp_margin < looked_at_ || now + stamp_margin < seen_->modified;
}

void RecordStore::look(const std::optional<Stamp>& stamp) {
    const auto now = std::filesystem::file_time_type::clock::now();
    FileText file = read_file(file_);
    std::optional<std::string>& text = file.text;
    const bool unchanged = looked_ && text == seen_text_;
    looked_ = true;
    seen_ = stamp;
    seen_text_ = text;
    looked_at_ = now;
    if (unchanged) return;

    const std::string where = "records file " + file_.string() + ": ";
    const std::string fallback = loaded_ ? "; still serving the previous records" : "";
    if (!text) {
        report_(where + "cannot be read (" + file.problem + ")" + fallback);
        return;
    }
    try {
        ParsedRecords parsed = parse_records(*text);
        for (const std::string& warning : parsed.warnings) report_(where + warning);
        records_ = std::make_shared<const Records>(std::move(parsed.records));
        loaded_ = true;
        report_(where + "loaded " + std::to_string(records_->size()) + " record(s)");
    } catch (const std::exception& e) {
        report_(where + "broken (" + e.what() + ")" + fallback);
    }
}

bool RecordStore::load() {
    std::lock_guard lock(mutex_);
    look(stamp_now());
    return loaded_;
}

std::shared_ptr<const Records> RecordStore::current() {
    std::lock_guard lock(mutex_);
    const auto stamp = stamp_now();
    if (!looked_ || stamp != seen_ || !stamp_is_trusted(std::filesystem::file_time_type::clock::now())) look(stamp);
    return records_;
}

}  // namespace info_server
