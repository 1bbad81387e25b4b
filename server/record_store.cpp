#include "record_store.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>

namespace info_server {
namespace {

// File time stamps advance in coarse ticks: a rewrite of the same size within
// one tick keeps size and time. A look this close after the stamp is not
// proof that nothing changed since.
constexpr auto stamp_margin = std::chrono::seconds(1);

std::optional<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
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

bool RecordStore::stamp_is_trusted() const {
    return !seen_ || seen_->modified + stamp_margin < looked_at_;
}

void RecordStore::look(const std::optional<Stamp>& stamp) {
    const auto now = std::filesystem::file_time_type::clock::now();
    std::optional<std::string> text = read_file(file_);
    const bool unchanged = looked_ && text == seen_text_;
    looked_ = true;
    seen_ = stamp;
    seen_text_ = text;
    looked_at_ = now;
    if (unchanged) return;

    const std::string where = "records file " + file_.string() + ": ";
    const std::string fallback = loaded_ ? "; still serving the previous records" : "";
    if (!text) {
        report_(where + "cannot be read" + fallback);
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
    if (!looked_ || stamp != seen_ || !stamp_is_trusted()) look(stamp);
    return records_;
}

}  // namespace info_server
