#include "info/software_info.h"

SoftwareInfo software_info;
