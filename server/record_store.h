// The records file of the reference server, re-read when it changes so the
// maker can edit an announcement without a restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "info_routes.h"

namespace info_server {

class RecordStore {
public:
    // Receives one line per event worth telling the maker: a load, a broken
    // or unreadable file, a warning about a record.
    using Reporter = std::function<void(const std::string& line)>;

    RecordStore(std::filesystem::path file, Reporter report);

    // The first load. False (and reported) when the file is unusable: there
    // are no earlier records to fall back on.
    bool load();

    // The records to serve now. The file is read again when its size or
    // modification time differs from the last look, or when that look came
    // too soon after the modification to trust the time stamp alone (a
    // modification time in the future is trusted until the clock nears it,
    // not read again on every request). New
    // contents that cannot be read or parsed are reported once and the last
    // good records stay. Any thread.
    std::shared_ptr<const Records> current();

private:
    struct Stamp {
        std::filesystem::file_time_type modified;
        std::uintmax_t size;
        bool operator==(const Stamp&) const = default;
    };

    std::optional<Stamp> stamp_now() const;
    bool stamp_is_trusted(std::filesystem::file_time_type now) const;
    void look(const std::optional<Stamp>& stamp);

    std::filesystem::path file_;
    Reporter report_;
    std::mutex mutex_;
    // The last look at the file, whatever it found.
    bool looked_ = false;
    std::optional<Stamp> seen_;
    std::optional<std::string> seen_text_;  // nullopt: could not be read
    std::filesystem::file_time_type looked_at_;
    // The last good records.
    std::shared_ptr<const Records> records_;
    bool loaded_ = false;
};

}  // namespace info_server
