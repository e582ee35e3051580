// The program's present services: the table the renderers read their
// overlays, screenshot queue, pacing and display origin from
// (render/present_services.h), filled from the host, its menus, the debug
// overlay, rewind and the save-state menu. Start-up installs it.
#pragma once

#include "render/present_services.h"

extern const PresentServices kHostPresentServices;
