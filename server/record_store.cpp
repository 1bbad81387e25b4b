#include "record_store.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

namespace info_server {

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

bool RecordStore::reload(const std::optional<Stamp>& stamp) {
    seen_ = stamp;
    const std::string where = "records file " + file_.string() + ": ";
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        report_(where + "cannot be read" + (loaded_ ? "; still serving the previous records" : ""));
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        ParsedRecords parsed = parse_records(text);
        for (const std::string& warning : parsed.warnings) report_(where + warning);
        records_ = std::make_shared<const Records>(std::move(parsed.records));
        loaded_ = true;
        report_(where + "loaded " + std::to_string(records_->size()) + " record(s)");
        return true;
    } catch (const std::exception& e) {
        report_(where + "broken (" + e.what() + ")" +
                (loaded_ ? "; still serving the previous records" : ""));
        return false;
    }
}

bool RecordStore::load() {
    std::lock_guard lock(mutex_);
    return reload(stamp_now());
}

std::shared_ptr<const Records> RecordStore::current() {
    std::lock_guard lock(mutex_);
    const auto stamp = stamp_now();
    if (stamp != seen_) reload(stamp);
    return records_;
}

}  // namespace info_server
