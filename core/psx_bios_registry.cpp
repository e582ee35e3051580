#include "core/psx_bios_registry.h"

#include <cstring>

#include "core/psx_bios_hle.h"

namespace {

const PsxBiosBackend* s_registry[PSX_BIOS_REGISTRY_MAX];
uint32_t s_registry_count = 0;
bool s_seeded = false;

void seed() {
  if (s_seeded) return;
  s_seeded = true;
  for (uint32_t i = 0; i < psx_bios_builtin_registry_count && s_registry_count < PSX_BIOS_REGISTRY_MAX; ++i) {
    if (psx_bios_builtin_registry[i] != nullptr) s_registry[s_registry_count++] = psx_bios_builtin_registry[i];
  }
}

// Seeds the registry before main.
struct RegistrySeeder {
  RegistrySeeder() { psx_bios_registry_ctor(); }
} s_seeder;

}  // namespace

extern "C" {

PsxBiosImage psx_bios_image = {};
const PsxBiosBackend* psx_bios_active = nullptr;
const PsxBiosKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

void psx_bios_registry_ctor(void) { seed(); }

int psx_bios_register(const PsxBiosBackend* backend) {
  seed();
  if (backend == nullptr || backend->image == nullptr) return 0;
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    if (s_registry[i] == backend) return 1;
  }
  if (s_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
  s_registry[s_registry_count++] = backend;
  return 1;
}

uint32_t psx_bios_registry_seeded_count(void) {
  seed();
  return s_registry_count;
}

uint32_t psx_bios_registry_count(void) {
  seed();
  return s_registry_count;
}

const PsxBiosBackend* psx_bios_registry(uint32_t index) {
  seed();
  return index < s_registry_count ? s_registry[index] : nullptr;
}

const PsxBiosBackend* psx_bios_find(const char* image_id) {
  seed();
  if (image_id == nullptr) return nullptr;
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    const char* id = s_registry[i]->image->image_id;
    if (id != nullptr && std::strcmp(id, image_id) == 0) return s_registry[i];
  }
  return nullptr;
}

const PsxBiosBackend* psx_bios_bundled(void) {
  seed();
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    if (s_registry[i]->image->bundled != 0) return s_registry[i];
  }
  return nullptr;
}

int psx_bios_has_selectable(void) {
  seed();
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    if (s_registry[i]->image->bundled == 0) return 1;
  }
  return 0;
}

int psx_bios_activate(const PsxBiosBackend* backend) {
  if (backend == nullptr || backend->image == nullptr) return 0;
  psx_bios_active = backend;
  psx_bios_image = *backend->image;
  psx_bios_kernel_bodies = backend->kernel_bodies;
  psx_bios_kernel_body_count = backend->kernel_body_count;
  psx_bios_kernel_patch_ranges = backend->patch_ranges;
  psx_bios_kernel_patch_range_count = backend->patch_range_count;
  psx_bios_hle_configure(0, 0);
  return 1;
}

void psx_dispatch(CPUState* ctx, uint32_t addr) {
  if (psx_bios_active != nullptr && psx_bios_active->dispatch != nullptr) psx_bios_active->dispatch(ctx, addr);
}

void psx_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret_addr) {
  if (psx_bios_active != nullptr && psx_bios_active->dispatch_call != nullptr) {
    psx_bios_active->dispatch_call(ctx, addr, ret_addr);
  }
}

}  // extern "C"
