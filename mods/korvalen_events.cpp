// The game's event log: once per VBlank the plugin compares the progress
// block with the previous VBlank and appends one JSON object per line to
// "korvalen_events.jsonl" for each thing the player changed. The launcher
// uploads that file, so the line format is fixed. The same VBlank offers an
// input-latency trace on standard output (KORV_INPUT_TRACE).
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "mods/korvalen_memory_map.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"

namespace {

using namespace korvalen;

// Turns changes in guest memory into log lines. On a VBlank with the log on, events_vblank takes a
// Snapshot, compare holds it against s_prev, and a difference goes through emit to write_line,
// which opens the file when the first line is due. The first snapshot has nothing to be compared
// with, so it is written as a "session" line instead. s_prev may be replaced only after the
// comparison, or changes would be lost. The input trace shares the VBlank hook but keeps its own
// switch, counter and state.
constexpr int64_t kLogLimit = 4194304;  // 4 MiB
constexpr const char* kGameSerial = "SCES-04471";

// One VBlank's view of the game, in plain integers so that compare can test field by field. step
// is -1 unless the title's state machine is running, and password is 0 while the title module is
// not loaded.
struct Snapshot {
  int title, engine, step;
  int level, exit_code, lives, deaths, difficulty, continues, pieces;
  int coins_a, coins_a_total, coins_b, coins_b_total;
  int letters, max_energy, energy;
  int power[4];
  uint32_t cheats, password, demo;
};

bool s_on = false;
uint32_t s_vblank = 0;
// False until s_prev holds a real snapshot; without it the first comparison would report changes
// from an all-zero state.
bool s_have = false;
Snapshot s_prev{};
std::FILE* s_log = nullptr;
int64_t s_size = 0;
constexpr const char* kLogName = "korvalen_events.jsonl";  // in the working folder

// Input trace.
int s_it = -1;
uint32_t s_it_vb = 0;
uint32_t s_it_pad[3] = {0, 0, 0};
uint32_t s_it_press_vb = 0;
bool s_it_wait = false;
int s_it_hx = 0, s_it_hy = 0;

int lo16(uint32_t w) { return int(w & 0xFFFFu); }
int hi16(uint32_t w) { return int(w >> 16); }
int slo16(uint32_t w) { return int(int16_t(w & 0xFFFFu)); }
// The cast through int16_t extends the sign: for 0xFFFF0005 this gives -1, where hi16 would give
// 65535.
int shi16(uint32_t w) { return int(int16_t(w >> 16)); }
int byte_of(uint32_t w, int n) { return int((w >> (8 * n)) & 0xFFu); }

Snapshot take_snapshot() {
  Snapshot s{};
  s.title = module_loaded(kTitle) ? 1 : 0;
  s.engine = module_loaded(kEngine1) ? 1 : module_loaded(kEngine3) ? 3 : 0;
  // The state word counts only while the handler word shows the title running. Before that the
  // module can be in memory with a state that means nothing yet.
  s.step = s.title == 1 && psx_mod_read_word(kTitleHandler) == kTitleHandlerRunning
               ? int(psx_mod_read_word(kTitleState))
               : -1;
  const uint32_t level = psx_mod_read_word(kLevelWord);
  s.level = byte_of(level, 0);
  s.exit_code = byte_of(level, 3);
  const uint32_t lives = psx_mod_read_word(kLivesWord);
  s.lives = byte_of(lives, 0);
  s.deaths = byte_of(lives, 1);
  s.difficulty = byte_of(lives, 2);
  const uint32_t cont = psx_mod_read_word(kContinuesWord);
  s.continues = byte_of(cont, 0);
  s.pieces = byte_of(cont, 1);
  const uint32_t a = psx_mod_read_word(kCoinsA), b = psx_mod_read_word(kCoinsB);
  s.coins_a = lo16(a);
  s.coins_a_total = hi16(a);
  s.coins_b = lo16(b);
  s.coins_b_total = hi16(b);
  const uint32_t letters = psx_mod_read_word(kLettersWord);
  s.letters = lo16(letters);
  s.max_energy = shi16(letters);
  const uint32_t energy = psx_mod_read_word(kEnergyWord), power = psx_mod_read_word(kPowerWord);
  s.energy = slo16(energy);
  s.power[0] = shi16(energy);
  s.power[1] = slo16(power);
  s.power[2] = shi16(power);
  s.power[3] = slo16(psx_mod_read_word(kPowerSlot3Word));
  s.cheats = psx_mod_read_word(kCheatBits);
  // The address belongs to the title module, so it is read only while that module is loaded.
  // Leaving the title with a nonzero value therefore logs a change to 0.
  s.password = s.title == 1 ? psx_mod_read_word(kPasswordValue) : 0;
  // The two flag bytes are not neighbours in memory and are joined here: low 0x01 and high 0x02
  // give 0x0201.
  s.demo = uint32_t(psx_mod_read_byte(kDemoFlagsLow)) | (uint32_t(psx_mod_read_byte(kDemoFlagsHigh)) << 8);
  return s;
}

// Appends one complete JSON object. extra holds further members without braces or a leading comma;
// the comma is added here only when extra is not empty, which keeps the line valid JSON.
void write_line(const Snapshot& c, const char* ev, const char* extra) {
  // The limit is tested before the write, so the last accepted line may carry the file a little
  // past it.
  if (s_size >= kLogLimit) return;
  if (s_log == nullptr) {
    s_log = std::fopen(kLogName, "ab");
    if (s_log == nullptr) {
      psx_mod_counter_add("korvalen.events.open_failed", 1);
      // A failed open turns the whole log off, so the open is not tried again on every event and
      // events_vblank stops taking snapshots.
      s_on = false;
      return;
    }
    // Append mode does not promise where the position starts, so it is moved to the end before
    // ftell reads the length left by earlier runs.
    std::fseek(s_log, 0, SEEK_END);
    s_size = std::ftell(s_log);
  }
  const int n = std::fprintf(s_log, "{\"v\":%d,\"g\":\"%s\",\"t\":%lld,\"vb\":%u,\"ev\":\"%s\",\"lvl\":%d,\"diff\":%d%s%s}\n",
                             1, kGameSerial, static_cast<long long>(std::time(nullptr)), s_vblank, ev, c.level,
                             c.difficulty, extra[0] != '\0' ? "," : "", extra);
  if (n > 0) s_size += n;
  // Each line leaves the stdio buffer at once, so a reader sees it and a sudden end of the process
  // does not lose it.
  std::fflush(s_log);
  psx_mod_counter_add("korvalen.events.lines", 1);
}

void state_text(const Snapshot& c, char* out, size_t size) {
  std::snprintf(out, size,
                "\"lives\":%d,\"cont\":%d,\"deaths\":%d,\"letters\":%d,\"pw\":%d,\"coins\":[%d,%d,%d,%d],\"maxe\":%d,"
                "\"e\":%d,\"cheats\":%u,\"demo\":%u,\"engine\":%d,\"step\":%d",
                c.lives, c.continues, c.deaths, c.letters, c.pieces, c.coins_a, c.coins_a_total, c.coins_b,
                c.coins_b_total, c.max_energy, c.energy, c.cheats, c.demo, c.engine, c.step);
}

// One line per event; stops early when the log switched itself off.
void emit(const Snapshot& c, const char* ev, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void emit(const Snapshot& c, const char* ev, const char* fmt, ...) {
  if (!s_on) return;
  char extra[160];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(extra, sizeof extra, fmt, args);
  va_end(args);
  write_line(c, ev, extra);
}

// Writes the module change first, then the single fields, so a reader knows the new context before
// the details. Several lines can come from one VBlank; they then share the same "vb" value.
void compare(const Snapshot& c, const Snapshot& p) {
  if (c.engine != p.engine || c.title != p.title) {
    char state[400];
    state_text(c, state, sizeof state);
    emit(c, c.engine != 0 ? "level_running" : c.title == 1 ? "title" : "loading", "%s", state);
  }
  // A step of -1 is not reported, so leaving the title gives no line here, while coming back gives
  // one with "from" -1.
  if (c.step >= 0 && c.step != p.step) emit(c, "title_step", "\"step\":%d,\"from\":%d", c.step, p.step);
  if (c.level != p.level) emit(c, "level", "\"from\":%d", p.level);
  if (c.exit_code != p.exit_code) emit(c, "exit_code", "\"code\":%d,\"from\":%d", c.exit_code, p.exit_code);
  if (c.difficulty != p.difficulty) emit(c, "difficulty", "\"from\":%d", p.difficulty);
  // Cheat bits and the password value keep the signed form the launcher reads.
  if (c.cheats != p.cheats) emit(c, "cheats", "\"bits\":%d,\"from\":%d", int(c.cheats), int(p.cheats));
  if (c.demo != p.demo) emit(c, "demo", "\"flags\":%d,\"from\":%d", int(c.demo), int(p.demo));
  if (c.password != p.password) emit(c, "password", "\"value\":%d,\"from\":%d", int(c.password), int(p.password));
  // Reports bits that went from 0 to 1, one line per letter. From bits 1 to bits 5, only bit 2 is
  // new, so one line with index 2 and bits 5 is written.
  for (int bit = 0; bit < 8; ++bit) {
    if ((c.letters >> bit & 1) != 0 && (p.letters >> bit & 1) == 0) {
      emit(c, "letter", "\"index\":%d,\"bits\":%d", bit, c.letters);
    }
  }
  // However many bits were cleared, this is a single line. It is separate from the loop above
  // because one VBlank can both clear and set bits.
  if ((p.letters & ~c.letters) != 0) emit(c, "letters_reset", "\"bits\":%d,\"from\":%d", c.letters, p.letters);
  for (int bit = 0; bit < 4; ++bit) {
    if ((c.pieces >> bit & 1) != 0 && (p.pieces >> bit & 1) == 0) {
      emit(c, "password_piece", "\"index\":%d,\"bits\":%d", bit, c.pieces);
    }
  }
  // Only the four piece bits count; the mask keeps the upper bits of the byte from causing a reset
  // line.
  if ((p.pieces & 0xF & ~c.pieces) != 0) emit(c, "password_reset", "\"bits\":%d,\"from\":%d", c.pieces, p.pieces);
  if (c.coins_a != p.coins_a || c.coins_a_total != p.coins_a_total) {
    emit(c, "coins_a", "\"n\":%d,\"from\":%d,\"total\":%d", c.coins_a, p.coins_a, c.coins_a_total);
  }
  if (c.coins_b != p.coins_b || c.coins_b_total != p.coins_b_total) {
    emit(c, "coins_b", "\"n\":%d,\"from\":%d,\"total\":%d", c.coins_b, p.coins_b, c.coins_b_total);
  }
  if (c.max_energy != p.max_energy) emit(c, "max_energy", "\"n\":%d,\"from\":%d", c.max_energy, p.max_energy);
  if (c.energy != p.energy) {
    emit(c, c.energy < p.energy ? "damage" : "energy_up", "\"n\":%d,\"from\":%d", c.energy, p.energy);
  }
  // Only a rise is logged; a slot that is used up or emptied changes silently.
  for (int slot = 0; slot < 4; ++slot) {
    if (c.power[slot] > p.power[slot]) {
      emit(c, "power", "\"slot\":%d,\"n\":%d,\"from\":%d", slot, c.power[slot], p.power[slot]);
    }
  }
  if (c.lives != p.lives) emit(c, "lives", "\"n\":%d,\"from\":%d", c.lives, p.lives);
  if (c.deaths != p.deaths) emit(c, "deaths", "\"n\":%d,\"from\":%d", c.deaths, p.deaths);
  if (c.continues != p.continues) emit(c, "continues", "\"n\":%d,\"from\":%d", c.continues, p.continues);
}

// The monotonic clock does not jump when the system time is set, so two trace lines can be
// subtracted to get a delay.
unsigned long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec);
}

void input_trace() {
  // The environment is read once: -1 means not yet asked, and later calls use the stored 0 or 1.
  if (s_it < 0) {
    const char* v = std::getenv("KORV_INPUT_TRACE");
    s_it = v != nullptr && v[0] == '1' ? 1 : 0;
  }
  if (s_it == 0) return;
  // A separate counter is needed because s_vblank stands still while the event log is off.
  ++s_it_vb;
  const unsigned long long now = monotonic_ns();
  uint32_t pad[3];
  for (int i = 0; i < 3; ++i) pad[i] = psx_mod_read_word(kPadWords[i]);
  int hx = 0, hy = 0;
  const uint32_t hero = psx_mod_read_word(kHeroPointer);
  // The pointer is followed only when it lies in the KSEG0 range; otherwise the position stays
  // 0,0.
  if (hero >= 0x80000000u && hero <= 0x80FFFFFFu) {
    hx = int(int16_t(psx_mod_read_half(hero + 2)));
    hy = int(int16_t(psx_mod_read_half(hero + 6)));
  }
  if (pad[0] != s_it_pad[0] || pad[1] != s_it_pad[1] || pad[2] != s_it_pad[2]) {
    std::printf("korv-trace pad %08x %08x %08x vb=%u t=%llu\n", pad[0], pad[1], pad[2], s_it_vb, now);
    // A measurement starts when the low half of the first pad word goes from zero to nonzero. From
    // 0 to 0x40 starts one; from 0x40 to 0x60, a further press while one is held, does not.
    if ((s_it_pad[0] & 0xFFFFu) == 0 && (pad[0] & 0xFFFFu) != 0) {
      s_it_press_vb = s_it_vb;
      s_it_hx = hx;
      s_it_hy = hy;
      s_it_wait = true;
    }
    for (int i = 0; i < 3; ++i) s_it_pad[i] = pad[i];
  }
  // Compares with the position at the press: a press at VBlank 100 and a first move at 103 print
  // "after 3 vb". With no move the wait ends silently at the 61st VBlank after the press.
  if (s_it_wait) {
    if (hx != s_it_hx || hy != s_it_hy) {
      std::printf("korv-trace hero moves %d,%d -> %d,%d after %u vb t=%llu\n", s_it_hx, s_it_hy, hx, hy,
                  s_it_vb - s_it_press_vb, now);
      s_it_wait = false;
    } else if (s_it_vb - s_it_press_vb > 60) {
      s_it_wait = false;
    }
  }
  std::fflush(stdout);
}

void events_activate() { s_on = true; }

void events_vblank() {
  if (s_on) {
    ++s_vblank;
    const Snapshot c = take_snapshot();
    if (!s_have) {
      char state[400];
      state_text(c, state, sizeof state);
      emit(c, "session", "%s", state);
    } else {
      compare(c, s_prev);
    }
    s_prev = c;
    s_have = true;
  }
  // Outside the s_on test, so the trace also works when the event log was not activated or has
  // switched itself off.
  input_trace();
}

}  // namespace

extern "C" void korvalen_register_events(void) {
  psx_mod_register_activation_plugin("korvalen.events", events_activate);
  psx_mod_register_vblank_plugin("korvalen.events", events_vblank);
}

namespace {
// The comma expression runs the registration while static objects are being initialised, before
// main; the constant itself carries no information.
const bool s_registered = (korvalen_register_events(), true);
}  // namespace
