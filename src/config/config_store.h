// The configuration file that mirrors key_config. Neither operation reports
// failure: load falls back to the defaults and rewrites the file, save leaves
// memory as it is when the file cannot be written.
#pragma once

#include <string>
#include <string_view>

namespace ConfigStore {

// Fills key_config from the file, or from the defaults when the file is
// missing or unusable (and then writes it). Call before other threads exist.
void load();

// Writes all eight fields of key_config, crash-safely. Any thread, any time;
// saves take turns under the save lock, and each reads the fields after
// taking it, so the last save to finish has written the newest values.
void save();

// The exact file bytes for the current key_config (sorted keys, four-space
// indent, CR LF line ends including the last).
std::string render();

// JSON text (LF line ends) as the settings files store it: every line end
// CR LF, the last included. Shared by every settings file of the program.
std::string with_crlf(std::string_view text);

}  // namespace ConfigStore
