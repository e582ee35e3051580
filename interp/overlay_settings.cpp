// Native overlay execution settings: native execution on or off, the
// native-block list, interrupt-check suppression, rate limit, cycle budget
// and CD-ROM options for checks made by native code, and diff mode. Read
// from the environment once, when the loader starts; the diagnostics can
// change some of them afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/overlay_loader.h"
#include "interp/overlay_loader_internal.h"

namespace li = overlay_loader_internal;

namespace {

constexpr int kNativeBlockCap = 64;

// Physical addresses without duplicates; only the first s_native_block_count slots are in use.
uint32_t s_native_block[kNativeBlockCap];
int s_native_block_count = 0;
uint64_t s_native_block_hits = 0;
int s_native_exec = 1;
int s_suppress_irq = 0;
// 0 lets no check through while suppression is on; a value N lets every Nth one through.
uint32_t s_irq_ratelimit = 0;
uint32_t s_irq_callcount = 0;
uint64_t s_irq_suppressed = 0;
uint32_t s_irq_budget_cycles = 0;
int s_irq_no_cdrom = 0;
int s_irq_defer_cdrom = 0;
int s_irq_post_pump = 0;
int s_diff_mode = 0;
uint32_t s_diff_addr = 0;

// Only the first character decides: unset, empty or starting with "0" is off, and any other text,
// even "no", is on.
bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// A whole-string unsigned number with C base prefixes; false when absent,
// empty or not a number.
bool env_number(const char* name, uint32_t* out) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return false;
  char* end = nullptr;
  // Base 0 reads "0x10" as 16, "010" as 8 and "10" as 10.
  const unsigned long long n = std::strtoull(v, &end, 0);
  if (end == v || *end != '\0' || n > 0xFFFFFFFFull) return false;
  *out = uint32_t(n);
  return true;
}

}  // namespace

namespace overlay_loader_internal {

int diff_mode() { return s_diff_mode; }
uint32_t diff_addr() { return s_diff_addr; }

}  // namespace overlay_loader_internal

extern "C" {

// Segment bits are dropped, so blocking 0x80012340 also blocks 0xA0012340. Each match adds to the
// hit counter, so this is not a pure query.
int overlay_native_blocked(uint32_t pc) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  for (int i = 0; i < s_native_block_count; ++i) {
    if (s_native_block[i] == phys) {
      ++s_native_block_hits;
      return 1;
    }
  }
  return 0;
}

// Returns the list length, unchanged for an address already present, or -1 when all 64 slots are
// taken. The duplicate search comes first, so a known address succeeds even in a full list.
int overlay_loader_native_block_add(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  for (int i = 0; i < s_native_block_count; ++i) {
    if (s_native_block[i] == phys) return s_native_block_count;
  }
  if (s_native_block_count >= kNativeBlockCap) return -1;
  s_native_block[s_native_block_count++] = phys;
  return s_native_block_count;
}

// The addresses stay in the array, but no loop reads past the count.
void overlay_loader_native_block_clear(void) {
  s_native_block_count = 0;
  s_native_block_hits = 0;
}

// Returns the full count even when max is smaller, so a call with a null out can be used to ask
// for the size.
int overlay_loader_native_block_list(uint32_t* out, int max) {
  for (int i = 0; out != nullptr && i < s_native_block_count && i < max; ++i) out[i] = s_native_block[i];
  return s_native_block_count;
}

uint64_t overlay_loader_native_block_hits(void) { return s_native_block_hits; }

// The start-up switches, each read once, each recording its message.
void overlay_settings_read_env(void) {
  if (const char* v = std::getenv("PSX_NATIVE_BLOCK"); v != nullptr && v[0] != '\0') {
    const std::string text(v);
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
      size_t j = i;
      while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',') ++j;
      // Separators at the end of the text leave an empty token, which is skipped here.
      if (j > i) {
        const std::string tok = text.substr(i, j - i);
        char* end = nullptr;
        const unsigned long long n = std::strtoull(tok.c_str(), &end, 0);
        // A token that is not wholly a number, or does not fit 32 bits, is skipped.
        if (end != tok.c_str() && *end == '\0' && tok[0] != '-' && n <= 0xFFFFFFFFull && n != 0) {
          overlay_loader_native_block_add(uint32_t(n));
        }
      }
      i = j;
    }
    // Reports the length of the list, not the tokens read: "0x80010000,0xA0010000" counts as one
    // entry.
    li::set_last_msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", s_native_block_count,
            s_native_block_count == 1 ? "y" : "ies", v);
  }
  uint32_t n = 0;
  if (env_flag("PSX_OVERLAY_NATIVE_OFF")) {
    s_native_exec = 0;
    li::set_last_msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  // Full suppression takes precedence: when this flag is set, the rate limit variable is not read
  // at all.
  if (env_flag("PSX_OVERLAY_IRQ_SUPPRESS")) {
    s_suppress_irq = 1;
    s_irq_ratelimit = 0;
    li::set_last_msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (env_number("PSX_OVERLAY_IRQ_RATELIMIT", &n)) {
    s_suppress_irq = 1;
    // 0 and 1 both become 1, which lets every check pass; a stored 0 would instead suppress them
    // all.
    s_irq_ratelimit = n < 2 ? 1 : n;
    li::set_last_msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", s_irq_ratelimit);
  }
  if (env_number("PSX_OVERLAY_IRQ_BUDGET", &n)) {
    s_irq_budget_cycles = n;
    li::set_last_msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", n);
  }
  if (env_flag("PSX_OVERLAY_IRQ_NO_CDROM")) {
    s_irq_no_cdrom = 1;
    li::set_last_msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  }
  if (env_flag("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
    s_irq_defer_cdrom = 1;
    li::set_last_msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  }
  if (env_flag("PSX_OVERLAY_IRQ_POST_PUMP")) {
    s_irq_post_pump = 1;
    li::set_last_msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  }
  if (env_flag("PSX_OVERLAY_DIFF")) {
    s_diff_mode = 1;
    li::set_last_msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
  }
  if (env_number("PSX_OVERLAY_DIFF_ADDR", &n)) {
    s_diff_addr = n;
    li::set_last_msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", n);
  }
}

// Takes the rate as given, without raising 0 to 1, and restarts both counters. Code that switches
// suppression for a while, as the shadow comparison does, must write the saved counters back after
// its last call here.
void overlay_loader_set_irq_suppress(int on, uint32_t rate) {
  s_suppress_irq = on != 0 ? 1 : 0;
  s_irq_ratelimit = rate;
  s_irq_callcount = 0;
  s_irq_suppressed = 0;
}

void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed) {
  if (on != nullptr) *on = s_suppress_irq;
  if (rate != nullptr) *rate = s_irq_ratelimit;
  if (suppressed != nullptr) *suppressed = s_irq_suppressed;
}

uint32_t overlay_loader_irq_budget_cycles(void) { return s_irq_budget_cycles; }

// All three pointers must be valid, unlike in the getter above.
void overlay_loader_irq_flags(int* no_cdrom, int* defer_cdrom, int* post_pump) {
  *no_cdrom = s_irq_no_cdrom;
  *defer_cdrom = s_irq_defer_cdrom;
  *post_pump = s_irq_post_pump;
}

// The suppression step of a native interrupt check: 1 when the check may go
// on, 0 when it is suppressed (and counted).
int overlay_loader_irq_suppress_step(void) {
  if (!s_suppress_irq) return 1;
  // The counter moves only while a rate is set. With a rate of 3, calls 1 and 2 are suppressed and
  // counted, and call 3 passes.
  if (s_irq_ratelimit != 0 && (++s_irq_callcount % s_irq_ratelimit) == 0) return 1;
  ++s_irq_suppressed;
  return 0;
}

void overlay_loader_count_suppressed(void) { ++s_irq_suppressed; }

// Hands out pointers to the live counters, not copies, so that the shadow comparison can save them
// and later put them back.
void overlay_loader_irq_counts(uint32_t** callcount, uint64_t** suppressed) {
  *callcount = &s_irq_callcount;
  *suppressed = &s_irq_suppressed;
}

void overlay_loader_set_diff_mode(int on) { s_diff_mode = on != 0 ? 1 : 0; }
// The shadow comparison turns this off while it runs and then restores the value it found, so a
// change made in between is lost.
void overlay_loader_set_native_exec(int on) { s_native_exec = on != 0 ? 1 : 0; }
int overlay_loader_get_native_exec(void) { return s_native_exec; }

int overlay_unit_defer_enabled(void) {
  static int cached = -1;
  if (cached < 0) {
    const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
    // On by default: unset, empty or other text gives 1, while a leading "0", "n" or "N" gives 0.
    // The answer is kept from the first call, so later changes to the environment have no effect.
    cached = (v != nullptr && (v[0] == '0' || v[0] == 'n' || v[0] == 'N')) ? 0 : 1;
  }
  return cached;
}

}  // extern "C"
