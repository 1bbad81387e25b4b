// Process entry. No arguments are read.
#include "app/app_shell.h"

int main(int /*argc*/, char** /*argv*/) { return program_main(); }
