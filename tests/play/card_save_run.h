// The kit's game (tests/guest/kit_game.c) saving to memory card 1 through
// our BIOS at scene frame 100, for the tests of card files and folders that
// cannot take the save: what the game is answered (the card's end byte of
// each write, and the game's own result) and the notice line the player
// sees, read from the running program.
#pragma once

#include <stb_image.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "host/host_osd.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/play/kit_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/small_mount.h"

namespace card_save_run {

namespace fs = std::filesystem;

using namespace kit_run;
using Bytes = std::vector<uint8_t>;

constexpr size_t kCardBytes = 131072;

inline Bytes blank_card() {
  Bytes card(kCardBytes);
  memcard_format(card.data());
  return card;
}

// The end bytes the card answered to the writes on slot 1 (the last byte
// of each 'W' transaction), oldest first.
inline std::vector<std::string> write_end_bytes(int port) {
  const std::string r = dbg_client::request(port, R"({"cmd":"card_txn_dump","count":4096,"slot":0,"id":3})");
  std::vector<std::string> out;
  for (size_t at = r.find("\"cmd\":\"0x57\""); at != std::string::npos; at = r.find("\"cmd\":\"0x57\"", at + 1)) {
    const size_t rx = r.find("\"rx\":[", at);
    const size_t end = rx == std::string::npos ? std::string::npos : r.find(']', rx);
    if (end == std::string::npos) break;
    const size_t last = r.rfind("\"0x", end);
    if (last != std::string::npos && last > rx) out.push_back(r.substr(last + 1, 4));
  }
  return out;
}

// The notice line as the program shows it (its OSD text image, written by
// the debug server into the run's folder), and as this text renders.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> argb;
  bool operator==(const Picture&) const = default;
};

inline Picture osd_of_program(int port, const fs::path& folder) {
  Picture p;
  const std::string reply = dbg_client::request(port, R"({"cmd":"host_osd_shot","path":"osd.png","id":4})");
  if (reply.find("\"ok\":true") == std::string::npos) return p;
  const Bytes png = disc_builder::read_file(folder / "osd.png");
  int n = 0;
  stbi_uc* px = stbi_load_from_memory(png.data(), int(png.size()), &p.w, &p.h, &n, 4);
  if (px == nullptr) return Picture{};
  for (int i = 0; i < p.w * p.h; ++i) {
    const stbi_uc* c = px + 4 * i;
    p.argb.push_back(uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
  }
  stbi_image_free(px);
  return p;
}

inline Picture osd_of_text(const std::string& text) {
  host_osd_reset();
  host_osd_push(text.c_str(), 60000);
  const uint32_t* px = nullptr;
  Picture p;
  if (host_osd_image(&px, &p.w, &p.h) == 1) p.argb.assign(px, px + size_t(p.w) * p.h);
  host_osd_reset();
  return p;
}

// One run of the game until its save at frame 100 has an outcome, in the
// card folder of the run (KitRun::card_dir).
struct SaveRun {
  KitState saved;
  std::vector<std::string> ends;
  Picture osd;
  process_runner::Result result;
};

inline SaveRun run_until_saved(KitRun& run) {
  SaveRun s;
  s.result = run.run([&](int port, int) {
    s.saved = wait_for(port, [](const KitState& k) { return k.card_result != 0; });
    s.ends = write_end_bytes(port);
    s.osd = osd_of_program(port, run.dir.path());
  });
  return s;
}

}  // namespace card_save_run
