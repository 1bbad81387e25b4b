// The file that mirrors player_options, "hoopwright_settings.json" beside the
// configuration file, so dunk_config.json stays exactly as it is. The same
// shape as ConfigStore: a missing or broken file means defaults, a broken
// one is kept as "hoopwright_settings.json.bad", one that cannot be opened is
// left alone for the run (saves fail); nothing here throws.
//
// A value the player changes is changed and saved by one call below, so no
// caller can change one and forget the save.
#pragma once

#include "platform/input_choice.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace OptionsStore {

inline constexpr const char* file_name = "hoopwright_settings.json";

// Fills player_options from the file. Missing file: all defaults. Not one
// JSON object: all defaults, the bytes kept as "<file>.bad" and a line says
// so. A file that cannot be opened, or a broken one that cannot be kept: all
// defaults, a line, and the file stays as it is for the run (saves fail). A
// member that is absent, of the wrong type or out of range (a tap or gap
// that is not a whole number of ms within 20..200): that member's default.
// Never writes the file. GUI thread, at start-up.
void load();

// Writes every member crash-safely; false when the file could not be
// written (memory keeps the values). Any thread.
bool save();

// The exact file bytes (sorted keys, four-space indent, CR LF line ends
// including the last, as the configuration file).
std::string render();

// The file's full path, beside the configuration file.
std::string path();

// True from a failed save until one succeeds.
bool save_failing();

// The line the last load said about a file it could not use, "" when none
// (the panel shows it for the run).
std::string load_warning();

// Each sets one option and saves; false when the save failed (the value is
// kept in memory all the same).
bool set_sound_cues(bool on);
bool set_game_program(std::string name);
// `pause` is player_options.tap_ms or .gap_ms; brought into the allowed range.
bool set_pause(std::atomic<std::uint32_t>& pause, std::int64_t ms);
bool reset_pauses();
bool set_skipped_version(std::string version);
bool set_hide_to_tray_on_close(bool on);
bool set_hide_to_tray_at_start(bool on);
// Takes effect at the next start (the backend is chosen once).
bool set_input_backend(input_choice::Request backend);

}  // namespace OptionsStore
