#include "info/version_order.h"

#include <algorithm>
#include <vector>

namespace VersionOrder {
namespace {

constexpr std::size_t max_length = 256;  // a record's version, not a document

struct Version {
    std::vector<std::string_view> core;  // digits only
    std::vector<std::string_view> pre;   // empty: a release
};

bool is_number(std::string_view field) {
    return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view field) {
    return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    });
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t dot = text.find('.');
        fields.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return fields;
        text.remove_prefix(dot + 1);
    }
}

std::optional<Version> parse(std::string_view text) {
    if (text.size() > max_length) return std::nullopt;
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (std::string_view field : split(text.substr(plus + 1))) {
            if (!is_identifier(field)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    Version version;
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre = split(text.substr(dash + 1));
        for (std::string_view field : version.pre) {
            if (!is_identifier(field)) return std::nullopt;
        }
        text = text.substr(0, dash);
    }
    version.core = split(text);
    for (std::string_view field : version.core) {
        if (!is_number(field)) return std::nullopt;
    }
    return version;
}

// Digit strings of any length, by value.
int compare_numbers(std::string_view a, std::string_view b) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_pre_fields(std::string_view a, std::string_view b) {
    const bool a_number = is_number(a), b_number = is_number(b);
    if (a_number && b_number) return compare_numbers(a, b);
    if (a_number != b_number) return a_number ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<int> compare(std::string_view a, std::string_view b) {
    const std::optional<Version> x = parse(a), y = parse(b);
    if (!x || !y) return std::nullopt;
    const std::size_t fields = std::max(x->core.size(), y->core.size());
    for (std::size_t i = 0; i < fields; ++i) {
        const std::string_view p = i < x->core.size() ? x->core[i] : "0";
        const std::string_view q = i < y->core.size() ? y->core[i] : "0";
        if (const int order = compare_numbers(p, q); order != 0) return order;
    }
    // A release is above every pre-release of it.
    if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : (x->pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
        if (const int order = compare_pre_fields(x->pre[i], y->pre[i]); order != 0) return order;
    }
    if (x->pre.size() == y->pre.size()) return 0;
    return x->pre.size() < y->pre.size() ? -1 : 1;
}

bool is_newer(std::string_view served, std::string_view own) {
    const std::optional<int> order = compare(served, own);
    return order && *order > 0;
}

}  // namespace VersionOrder
