// The configuration file that mirrors key_config, "dunk_config.json" in the
// configuration folder. Load falls back to the defaults and rewrites the file
// (an unusable one is kept beside it as "dunk_config.json.bad", the last one
// only); a file that cannot be opened, or an unusable one that cannot be
// kept, is left as it is for the run instead (saves fail). Save leaves memory
// as it is when the file cannot be written. Each says so with a diagnostic
// line (a failing save once per episode).
#pragma once

#include <string>

namespace ConfigStore {

// Fills key_config from the file, or from the defaults when the file is
// missing or unusable (and then writes it). Call before other threads exist.
void load();

// Writes all eight fields of key_config, crash-safely; false when the file
// could not be written (memory keeps the values). Any thread, any time;
// saves take turns under the save lock, and each reads the fields after
// taking it, so the last save to finish has written the newest values.
bool save();

// The six key codes back to their defaults (the panel's 恢复默认按键), saved;
// the switches are left alone. The switches' own one-call changes are in
// Switches, since they also play a cue.
bool reset_keys();

// The exact file bytes for the current key_config (sorted keys, four-space
// indent, CR LF line ends including the last).
std::string render();

// The file's full path.
std::string path();

// True from a failed save until one succeeds (the panel says so meanwhile).
bool save_failing();

// The line the last load said about a file it could not use, "" when none
// (the panel shows it for the run).
std::string load_warning();

}  // namespace ConfigStore
