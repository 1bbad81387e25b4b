// The software-information record: the program's published version and the
// maker's current announcement, as fetched from the information server.
#pragma once

#include <cstdint>
#include <string>

struct SoftwareInfo {
    std::int32_t id = 0;
    std::string name;          // bytes as received (UTF-8 expected)
    std::string version;       // shown in the window title and the panel
    std::string announcement;  // shown at the top of the panel; may be empty
    // Optional member of the record: where the served version can be
    // downloaded. Kept as received; the panel offers it only as an https://
    // address. Empty when the record has none or it is not a string.
    std::string download_url;
};

// The one process-wide record, empty at program start. Written only by
// SoftwareInfoClient::fetch during start-up, read-only afterwards.
extern SoftwareInfo software_info;
