// The BIOS backend registry: the compiled-in and loaded BIOS backends, the
// active one, and the two entry points through which guest code is run.
#pragma once

#include "core/psx_generated.h"

extern "C" {
// A copy of the active backend's image description (zeroed when none) and
// its kernel tables.
extern PsxBiosImage psx_bios_image;
extern const PsxBiosBackend* psx_bios_active;
extern const PsxBiosKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

enum { PSX_BIOS_REGISTRY_MAX = 8 };

void psx_bios_registry_ctor(void);
// 1 registered (or already present), 0 rejected (null, no image, full).
int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count(void);
// The registered backends in registration order, the compiled-in one first:
// how many are in use, and the one at index (null at or past the count).
uint32_t psx_bios_registry_count(void);
const PsxBiosBackend* psx_bios_registry(uint32_t index);
const PsxBiosBackend* psx_bios_find(const char* image_id);
const PsxBiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const PsxBiosBackend* backend);

// Run guest code through the active backend (nothing without one).
void psx_dispatch(CPUState* ctx, uint32_t addr);
void psx_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret_addr);
}
