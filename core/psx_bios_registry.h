// The BIOS backend registry: the image of the active backend.
#pragma once

#include "core/psx_generated.h"

extern "C" {
// A copy of the active backend's image description (zeroed when none).
extern PsxBiosImage psx_bios_image;
}
