// Static overlay dispatch: the overlay variants compiled into the program,
// usable only while RAM holds exactly the bytes a variant was made from.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/psx_generated.h"

extern "C" {
extern uint32_t psx_ov_found_entry;
extern uint64_t psx_ov_static_checks;
extern uint64_t psx_ov_static_hits;
extern uint64_t psx_ov_static_variant_misses;
extern uint64_t psx_ov_static_address_misses;

const PsxOverlayVariant* psx_overlay_static_find_variant(uint32_t addr);
int psx_overlay_dispatch(CPUState* ctx, uint32_t addr);
int psx_overlay_static_can_dispatch(uint32_t addr);
uint32_t psx_overlay_static_entry_count(void);
int psx_overlay_static_entry_stats(uint32_t index, uint32_t* addr, uint32_t* variant_count, uint64_t* hits);
void psx_overlay_static_get_stats(uint64_t* checks, uint64_t* hits, uint64_t* variant_misses,
                                  uint64_t* address_misses);
int psx_overlay_static_code_matches(const PsxCodeRange* ranges, uint32_t count, uint32_t expected_crc);
// The expected CRC of a validated memo way covering the address; *resident
// (optional) is 1 when the bytes still match.
uint32_t psx_overlay_resident_crc_at(uint32_t addr, uint8_t* resident);
void overlay_loader_static_match_stats(uint64_t* rehashes, uint64_t* crc_misses, uint64_t* memo_answers);
// Forgets every memoised match (after guest RAM was restored).
void psx_overlay_static_memo_clear(void);
// The variant that matched last for an entry (tools and tests).
uint32_t psx_overlay_static_last_hit(uint32_t entry);
}
