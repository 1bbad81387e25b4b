// The configuration file exactly as the defaults write it.
#pragma once

namespace test_support {

inline constexpr const char* default_file =
    "{\r\n"
    "    \"boost_key\": 16,\r\n"
    "    \"dunk_key_1\": 90,\r\n"
    "    \"dunk_key_2\": 88,\r\n"
    "    \"dunk_type\": \"single\",\r\n"
    "    \"dunk_type_toggle_key\": 113,\r\n"
    "    \"shortcut_key\": 82,\r\n"
    "    \"tool_enabled\": true,\r\n"
    "    \"tool_toggle_key\": 112\r\n"
    "}\r\n";

}  // namespace test_support
