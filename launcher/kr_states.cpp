// Save-state listing: where the slot files of the current release lie (the
// game's own rule, state/slot_files, with what the game started from here
// will use), and what the launcher reads of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_launcher.h"
#include "host/launch_slots.h"
#include "state/boot_state.h"

namespace kr {

namespace {

constexpr uint32_t kDefaultEntry = 0x80013710u;
constexpr uint32_t kMaxThumbSide = 4096;

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// Whole text as an unsigned hexadecimal number (an optional 0x prefix),
// cut to 32 bits; false when it is not one.
bool parse_hex(const std::string& text, uint32_t* out) {
  std::string t = trim(text);
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty()) return false;
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = ((v << 4) | uint64_t(d)) & 0xFFFFFFFFull;
  }
  *out = uint32_t(v);
  return true;
}

// Whether the file can be a save state of the game: its container header
// carries the magic and a format version the game reads, and its size lies
// within what the game loads. The rest is checked by the game at load time.
bool loadable_state(const fs::path& p) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(p, ec);
  if (ec || size < BOOT_STATE_HEADER_BYTES || size > BOOT_STATE_MAX_BYTES) return false;
  const std::string head = read_text(p, 8);
  if (head.size() != 8) return false;
  const uint32_t version = le32(head, 4);
  return le32(head, 0) == BOOT_STATE_MAGIC && version >= BOOT_STATE_VERSION_MIN && version <= BOOT_STATE_VERSION;
}

}  // namespace

uint32_t entry_pc(const Ctx& ctx) {
  auto it = ctx.game.find("game.entry_pc");
  uint32_t pc = kDefaultEntry;
  // A value that is no hexadecimal number keeps the game's usual entry.
  if (it != ctx.game.end() && !parse_hex(it->second, &pc)) pc = kDefaultEntry;
  return pc;
}

fs::path find_up(const fs::path& start, const fs::path& rel) {
  fs::path c = start;
  for (;;) {
    const fs::path p = c / rel;
    if (entry_exists(p)) return p;
    const fs::path parent = c.parent_path();
    if (parent == c || parent.empty()) return {};
    c = parent;
  }
}

SaveSlotScope slot_scope(const Ctx& ctx) {
  SaveSlotScope scope;
  if (ctx.running_slots) {
    if (!ctx.running_slots(&scope)) return SaveSlotScope{};
    return scope;
  }
  // The game the launcher starts: the release's executable (play starts
  // none without one; its folder is then the release folder all the same).
  const fs::path exe = ctx.exe.empty() ? ctx.dir / "Korvalen_Recompiled" : ctx.exe;
  scope = launch_save_slot_scope(exe, ctx.dir, ctx.disc);
  if (scope.entry == 0) scope.entry = entry_pc(ctx);
  return scope;
}

fs::path slot_path(const SaveSlotScope& scope, int slot, const std::string& ext) {
  return fs::path(save_slot_file(scope, slot, ext));
}

fs::path slot_path(const Ctx& ctx, int slot, const std::string& ext) { return slot_path(slot_scope(ctx), slot, ext); }

std::vector<State> list_states(const Ctx& ctx) {
  // The slots of the one BIOS folder the game uses: a state of another
  // BIOS is not what the game would load for that slot.
  const SaveSlotScope scope = slot_scope(ctx);
  std::vector<State> list;
  if (scope.entry == 0 && scope.root.empty()) return list;
  for (int slot = 0; slot < 12; ++slot) {
    State s;
    s.slot = slot;
    const fs::path p = slot_path(scope, slot, "pst");
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec) || ec) continue;
    const auto t = fs::last_write_time(p, ec);
    if (ec) continue;
    const auto sys = std::chrono::file_clock::to_sys(t);
    s.mtime = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    s.damaged = !loadable_state(p);
    // Only the header and the pixels it announces are read (at most 64 MiB).
    const fs::path tp = slot_path(scope, slot, "thumb");
    std::string th = read_text(tp, 12);
    if (th.size() == 12 && th.compare(0, 4, "PSTH") == 0 && le32(th, 4) <= kMaxThumbSide && le32(th, 8) <= kMaxThumbSide)
      th = read_text(tp, 12 + size_t(le32(th, 4)) * le32(th, 8) * 4);
    if (th.size() >= 12 && th.compare(0, 4, "PSTH") == 0) {
      const uint32_t w = le32(th, 4), h = le32(th, 8);
      if (w <= kMaxThumbSide && h <= kMaxThumbSide && th.size() >= 12 + uint64_t(w) * h * 4) {
        s.thumb.w = int(w);
        s.thumb.h = int(h);
        s.thumb.rgba.resize(size_t(w) * h * 4);
        for (size_t k = 0; k < size_t(w) * h; ++k) {
          s.thumb.rgba[k * 4 + 0] = uint8_t(th[12 + 4 * k + 2]);
          s.thumb.rgba[k * 4 + 1] = uint8_t(th[12 + 4 * k + 1]);
          s.thumb.rgba[k * 4 + 2] = uint8_t(th[12 + 4 * k]);
          s.thumb.rgba[k * 4 + 3] = 255;
        }
      }
    }
    const std::string name = ctx.store.get("slot_name." + std::to_string(slot));
    const std::string when = ctx.store.get("slot_mtime." + std::to_string(slot));
    if (!name.empty() && !when.empty()) {
      char* end = nullptr;
      const long long v = std::strtoll(when.c_str(), &end, 10);
      if (end != when.c_str() && v >= s.mtime - 1 && v <= s.mtime + 1) s.name = name;
    }
    list.push_back(std::move(s));
  }
  std::stable_sort(list.begin(), list.end(), [](const State& a, const State& b) { return a.mtime > b.mtime; });
  return list;
}

void App::refresh_states() {
  for (State& s : states) {
    auto it = textures.find(&s.thumb);
    if (it != textures.end()) {
      if (it->second != nullptr) sdl::DestroyTexture(it->second);
      textures.erase(it);
    }
  }
  states = list_states(*this);
}

}  // namespace kr
