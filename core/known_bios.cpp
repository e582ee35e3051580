// The known BIOS images (see known_bios.h).
#include "core/known_bios.h"

// Fills a constant table of 512 KiB images; removing a row without lowering
// kPsxKnownBiosImageCount leaves a zeroed entry with null names.
const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImageCount] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};
