// The order of release versions, as the maker numbers them: numeric fields
// separated by dots ("1.2.0", also "1.10" or "2"), compared as numbers (a
// missing field counts as 0, so "1.2" equals "1.2.0"), an optional leading
// "v", an optional pre-release after "-" ("1.2.0-beta.2", below its release;
// its dot-separated fields compared as numbers when both are numbers, a
// number below a word, fewer fields below more) and optional build data
// after "+" (ignored).
#pragma once

#include <optional>
#include <string_view>

namespace VersionOrder {

// Negative, zero or positive as `a` is older than, equal to or newer than
// `b`; none when either is not a version.
std::optional<int> compare(std::string_view a, std::string_view b);

// True only when both are versions and `served` is the newer.
bool is_newer(std::string_view served, std::string_view own);

}  // namespace VersionOrder
