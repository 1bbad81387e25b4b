// Display names of keys, as the keyboard driver gives them.
#pragma once

#include "platform/key_codes.h"

#include <string>

// The name of a virtual-key code on the active layout (at most 31 bytes of
// the system's 8-bit code page), or empty. Asks the system on every call.
std::string key_display_name(KeyCode code);
