// Memory-card image files: the two cards of the console, held in memory and
// stored as raw 131,072-byte images (1,024 frames of 128 bytes) on the host.
//
// Every frame the game writes reaches the file at once: the whole image is
// written to a temporary file beside the card, flushed to disk and renamed
// over the card, so a crash at any point leaves either the old or the new
// card whole. A frame counts as written only once its file is on disk; a
// card file that is not exactly one card's size, or a link to a missing
// file, is refused and never written. Every refusal and failed save is told
// on standard error with the path and the reason, and through the notice
// that the host installs.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
  MEMCARD_SIZE = 131072,
  MEMCARD_FRAME_SIZE = 128,
  MEMCARD_FRAMES = 1024,
  MEMCARD_PATH_MAX = 512,  // path buffer, NUL included: paths of 512 bytes or more are refused
};

// What start-up passes for the two slots: an explicit file (or null) and an
// enable flag per slot.
struct MemcardSlotConfig {
  const char* card1_path;
  int32_t card1_enabled;
  const char* card2_path;
  int32_t card2_enabled;
};

// A look at a card file without binding it.
struct MemcardSummary {
  int32_t exists;       // the file could be opened
  int32_t formatted;    // 131,072 bytes beginning with "MC"
  int32_t used_blocks;
  int32_t total_blocks;  // always 15
  uint8_t block_used[15];
  int64_t mtime;        // seconds, 0 when the file system gives none
  uint64_t bytes_read;
};

// Binds and loads both slots. A slot's file is the config's explicit path,
// else "<dir>/card<N>.mcd". A missing file is created as a blank card; a file
// that exists but cannot be read whole, is not 131,072 bytes long or is a
// symbolic link to a missing file leaves the slot empty and is never
// touched.
void memcard_init_slots(const char* dir, const MemcardSlotConfig* config);
void memcard_init(const char* dir);

// Frame access: -1 when slot > 1, frame >= 1,024 or the card is not present.
int32_t memcard_read_sector(uint32_t slot, uint32_t frame, uint8_t out[128]);
int32_t memcard_write_sector(uint32_t slot, uint32_t frame, const uint8_t in[128]);

// Writes a dirty slot's image to its file: 0 when the file holds the image
// (or nothing was to be written), -1 when the write failed; a failed write
// keeps the slot dirty so the next flush tries again.
int32_t memcard_flush(uint32_t slot);
void memcard_flush_all(void);

// The card protocol's write of a frame: the frame goes into the image and
// the file is saved at once. 0 only when the file on disk holds it; when the
// file could not be written the frame is put back as it was (the card in
// memory keeps matching its file) and -1 is returned; -1 too for the refusals
// of memcard_write_sector.
int32_t memcard_save_sector(uint32_t slot, uint32_t frame, const uint8_t in[128]);

// The host's notice for the player (a short text, the card's file name and
// the reason), called when a card is refused or could not be saved; null:
// standard error only.
void memcard_set_notice(void (*notice)(const char* text));

int32_t memcard_is_present(uint32_t slot);
int32_t memcard_debug_info(uint32_t slot, const char** path, uint8_t magic[2], int32_t* present,
                           int32_t* dirty);
uint32_t memcard_debug_read_buffer(uint32_t slot, uint32_t offset, uint32_t len, uint8_t* out);

// Fills a 131,072-byte buffer with the blank-card layout.
void memcard_format(uint8_t* image);
// Writes a blank card to path: 0, or -1 on any failure.
int32_t memcard_format_file(const char* path);
int32_t memcard_summary_path(const char* path, MemcardSummary* out);
int32_t memcard_export_raw(uint32_t slot, void* out);
// Replaces a slot's image and writes its file: 0, or -1 when the arguments
// are refused or the file could not be written (the image is kept and stays
// dirty).
int32_t memcard_import_raw(uint32_t slot, const void* in);
int32_t memcard_rebind_dir(const char* dir);
long memcard_rebind_paths(const char* card1, const char* card2);
int32_t memcard_rebind_path(uint32_t slot, const char* path);
long memcard_reload_bound(void);

// Tests only: simulates a crash while a card file is being replaced. With
// the switch on, a file write stops after the temporary file is complete and
// flushed, before the rename, and reports failure.
void memcard_set_crash_before_rename_for_tests(int on);

}  // extern "C"
