// The guest memory bus: main RAM with its mirrors, the scratchpad, the BIOS
// ROM, the two mod arenas, the I/O register window and cache control.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Hooked bus accesses, as guest code makes them (RAM with its mirrors, the
// scratchpad, the BIOS ROM and the I/O registers with their side effects).
// A store's value is the whole source register, as the CPU drives it on
// the bus: memory keeps the low 8, 16 or 32 bits, an I/O register latches
// what its bus carries (mmio_write16, mmio_write8).
uint32_t psx_read_word(uint32_t addr);
uint32_t psx_read_half(uint32_t addr);
uint32_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);
// Stores made by host code: bypass cache isolation, invalidate precise
// vertex data of the written word.
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint32_t value);
void psx_host_write_byte(uint32_t addr, uint32_t value);
uint32_t psx_guest_read_word(uint32_t addr);
uint32_t psx_guest_read_half(uint32_t addr);
uint32_t psx_guest_read_byte(uint32_t addr);
// Side-effect-free word read for tools and the interpreter's fetches: 1 and
// *out when the aligned word lies wholly in RAM, the scratchpad, the ROM or
// expansion region 1 (which reads as the bus reads it); else 0.
int psx_peek_word(uint32_t addr, uint32_t* out);

// Host pointers to guest RAM (g_psx_ram_size bytes in use of an 8 MiB
// buffer) and the 1 KiB scratchpad.
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
// The 512 KiB BIOS ROM image as loaded.
uint8_t* memory_get_bios_rom_ptr(void);
uint32_t memory_get_ram_bytes(void);
extern uint8_t* g_psx_ram;       // compiled code's inline load path reads through it
extern uint32_t g_psx_ram_size;  // 0x200000 or 0x800000
extern uint32_t g_psx_ram_mask;  // g_psx_ram_size - 1

// RAM size selection (applied at memory_init).
int psx_ram_8mb_active(void);
int psx_mod_set_main_ram_8mb(int flag);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);

// Applies the RAM size request, clears memory and tracking state and loads
// the first 524,288 bytes of the BIOS file. A missing or short file ends the
// program with status 1.
void memory_init(const char* bios_path);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);
void memory_clear_low_boot_scratch(void);

// Registers without a device of their own (shared with the MMIO dispatch).
extern uint32_t mem_ctrl[16];    // 0x1F801000..0x1F80103F
extern uint32_t ram_size_reg;    // 0x1F801060

// Counters.
extern int32_t g_host_store_depth;
extern uint64_t g_guest_store_count;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_render_pass_dropped_writes[6];

// The mod arenas the bus maps; their services are in core/mod_memory.h.
extern uint8_t mod_memory[0x100000];          // physical 0x1F000000..
extern uint32_t mod_memory_used;
extern uint8_t mod_gpu_dma_memory[0x800000];  // physical 0x00800000..
extern uint32_t mod_gpu_dma_memory_used;
// Normalised key of a GPU packet address (arena window or RAM offset).
uint32_t psx_gpu_packet_key(uint32_t address);

// Load-delay timing switch (PSX_LOAD_DELAY, on unless it begins with '0').
int psx_load_delay_enabled(void);
// The guest address of the word or halfword load under way on the slow
// path (0: not known). The interpreter and compiled code set it just before
// they call psx_cyc_load_word_slow or psx_cyc_load_half_slow, which use it
// up (core/poll_forward.h).
extern uint32_t g_psx_load_pc;
// Slow-path loads of compiled code: load timing, then the hooked read.
// `written` is the mask of registers the instruction writes.
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t written);
uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t written);
uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t written);
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr);
void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t written);
// The extra cycles every slow-path RAM load charges (PSX_POLL_PROOF, read
// once; 0 = none).
uint32_t psx_poll_proof_cycles(void);

// The guest TTY: a 64 KiB ring of every character and a 256-character line.
void psx_guest_tty_putchar(int ch);
size_t psx_guest_tty_snapshot(char* buf, size_t cap, uint64_t* total_out);
void psx_guest_tty_reset(void);

}
