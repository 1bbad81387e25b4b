// The name a process is known by to the game filter and the elevation warning:
// the file name of its image, "C:\Games\Game.exe" -> "Game.exe", in UTF-8.
// One reading for both, so the game chosen compares the same way in each.
#pragma once

#include <windows.h>

#include <string>

namespace win32_process_name {

// Empty when the image name cannot be read. `process` needs
// PROCESS_QUERY_LIMITED_INFORMATION.
std::string of_process(HANDLE process);

}  // namespace win32_process_name
