// The kit discs' own game (tests/guest/kit_game.c) played by the program:
// a release disc made by the disc kit, booted headless on the built-in
// BIOS, watched through the debug server, its pad held through the host's
// PSX_HOLD_PADS (the debug server's input commands are
// tests/play/debug_input_test.cpp's). The game's state block
// (launcher_kit::kKitStateAddr) tells the phase, the frames, the object and
// the card result; VRAM and the SPU show what it drew and played.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/debug_server/dbg_client.h"
#include "tests/play/kit_run.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;
using namespace kit_run;

namespace {

// A VRAM rectangle as 15-bit pixels, rows top down.
std::vector<uint16_t> vram(int port, int x, int y, int w, int h) {
  const std::string reply = dbg_client::request(port, "{\"cmd\":\"vram_peek\",\"x\":" + std::to_string(x) + ",\"y\":" +
                                                          std::to_string(y) + ",\"w\":" + std::to_string(w) +
                                                          ",\"h\":" + std::to_string(h) + ",\"id\":2}");
  const std::vector<uint8_t> b = hex_bytes(reply);
  std::vector<uint16_t> px;
  for (size_t i = 0; i + 1 < b.size(); i += 2) px.push_back(uint16_t(b[i] << 8 | b[i + 1]));
  return px;
}

size_t count_of(const std::vector<uint16_t>& px, uint16_t v) {
  size_t n = 0;
  for (uint16_t p : px) n += p == v;
  return n;
}

// The two display buffers of the game: at y 0 and y 256.
constexpr int kBufferY[2] = {0, 256};
// The colours the game draws with: its white text and its yellow square.
constexpr uint16_t kWhite = 0x7FFF;
constexpr uint16_t kYellow = 30 | 28 << 5 | 4 << 10;

// The pitch the effect voice (23) has before the first effect, and at the
// first one.
std::string voice23_pitch(int port) {
  const std::string v = dbg_client::request(port, R"({"cmd":"spu_voices","id":5})");
  const size_t at = v.find("{\"v\":23,");
  if (at == std::string::npos) return "";
  const size_t p = v.find("\"pitch\":\"", at);
  return p == std::string::npos ? "" : v.substr(p + 9, 6);
}

// Untouched: the title for its 150 frames, then the scene moving every
// frame with its HUD, the music with reverb, the object where it starts,
// and the save at scene frame 100 read back and found in the card file.
TEST(KitGame, TheEnglishDiscShowsTitleThenSceneWithSoundAndASave) {
  KitRun run("SCES-04471");
  bool title_seen = false, scene_changes = false, hud_drawn = false;
  std::string spu, pitch;
  KitState scene, saved;
  const process_runner::Result r = run.run([&](int port, int) {
    // The title: caught while the state block still says title, both
    // buffers drawn by it; its centred subtitle is white text at y 120.
    for (int i = 0; i < 3000 && !title_seen; ++i) {
      const KitState s = read_state(port);
      if (s.ok && s.phase == 2) break;
      if (!s.ok || s.phase != 1 || s.frame < 3) continue;
      const std::vector<uint16_t> sub = vram(port, 96, kBufferY[0] + 120, 128, 8);
      const KitState after = read_state(port);
      if (after.phase == 1) title_seen = count_of(sub, kWhite) > 40;
    }
    // The scene: the picture of the rotating shape differs frame to frame.
    scene = wait_for(port, [](const KitState& s) { return s.phase == 2 && s.scene_frame > 5; });
    const std::vector<uint16_t> a = vram(port, 36, 26, 128, 128);
    wait_for(port, [&](const KitState& s) { return s.scene_frame >= scene.scene_frame + 6; });
    const std::vector<uint16_t> b = vram(port, 36, 26, 128, 128);
    scene_changes = !a.empty() && a.size() == b.size() && a != b;
    hud_drawn = count_of(vram(port, 8, kBufferY[0] + 214, 40, 8), kWhite) > 20;
    spu = dbg_client::request(port, R"({"cmd":"spu_status","id":4})");
    saved = wait_for(port, [](const KitState& s) { return s.card_result != 0 && s.scene_frame > 100; });
    pitch = voice23_pitch(port);
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(title_seen);
  const size_t title_line = r.err.find("tty: kit game: title\n"), scene_line = r.err.find("tty: kit game: scene\n");
  EXPECT_NE(r.err.find("tty: kit game: language en\n"), std::string::npos) << r.err;
  ASSERT_NE(title_line, std::string::npos) << r.err;
  ASSERT_NE(scene_line, std::string::npos) << r.err;
  EXPECT_LT(title_line, scene_line);
  // Without START the title lasts its 150 frames.
  EXPECT_EQ(scene.frame - scene.scene_frame, 149u);
  EXPECT_TRUE(scene_changes);
  EXPECT_TRUE(hud_drawn);

  // The music: voices keyed on, reverb on for them and the effect voice.
  EXPECT_NE(spu.find("\"ctrl\":\"0xC080\""), std::string::npos) << spu;
  EXPECT_NE(spu.find("\"reverb_on\":1"), std::string::npos) << spu;
  EXPECT_NE(spu.find("\"eon\":\"0x800007\""), std::string::npos) << spu;
  EXPECT_EQ(spu.find("\"key_on_count\":0,"), std::string::npos) << spu;
  EXPECT_EQ(spu.find("\"active_mask\":\"0x000000\""), std::string::npos) << spu;
  EXPECT_GT(scene.music_steps, 0u);
  // No button: no effect, and the object stays where it started.
  EXPECT_EQ(saved.effects, 0u);
  EXPECT_EQ(pitch, "0x1000");
  EXPECT_EQ(saved.obj_x, 152);
  EXPECT_EQ(saved.obj_y, 150);

  // The card: saved and read back at scene frame 100; the card file holds
  // the save's directory entry and its data.
  EXPECT_EQ(saved.card_result, 1);
  EXPECT_EQ(saved.saves, 1u);
  EXPECT_EQ(saved.loaded, 100u);
  EXPECT_NE(r.err.find("tty: kit game: card saved and loaded at frame 100\n"), std::string::npos) << r.err;
  const std::vector<uint8_t> card = disc_builder::read_file(run.dir / "card1.mcd");
  ASSERT_EQ(card.size(), 128u * 1024u);
  const std::string text(card.begin(), card.end());
  EXPECT_NE(text.find("KITGAME"), std::string::npos);
  const size_t data = text.find("KITSAVE1en");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(le32(card, data + 12), 100u);
}

// With START, SELECT, CROSS and RIGHT held on the pad: START ends the title
// at once, CROSS plays the effect once, SELECT saves in the first scene
// frame (and the save at frame 100 follows), and RIGHT moves the object to
// the right edge, where the picture shows it.
TEST(KitGame, ThePadSkipsTheTitleMovesTheObjectAndTriggersEffectAndSave) {
  KitRun run("SCES-04471");
  KitState first, edge, saved;
  std::string pitch;
  std::vector<uint16_t> at_object[2], at_start[2];
  const process_runner::Result r = run.run(
      [&](int port, int) {
        first = wait_for(port, [](const KitState& s) { return s.phase == 2; });
        edge = wait_for(port, [](const KitState& s) { return s.scene_frame > 90; });
        for (int i = 0; i < 2; ++i) {
          at_object[i] = vram(port, edge.obj_x + 4, kBufferY[i] + edge.obj_y + 4, 8, 8);
          at_start[i] = vram(port, 152 + 4, kBufferY[i] + 150 + 4, 8, 8);
        }
        saved = wait_for(port, [](const KitState& s) { return s.saves >= 2; });
        pitch = voice23_pitch(port);
      },
      {{"PSX_HOLD_PADS", "bfd6"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("velkarion: PSX_HOLD_PADS 1 port(s)"), std::string::npos) << r.out;
  // START: the scene began in the first frame.
  EXPECT_EQ(first.frame - first.scene_frame, 0u);
  EXPECT_EQ(edge.buttons, 0x4029u);
  // RIGHT: two pixels a frame up to the right edge, nothing up or down.
  EXPECT_EQ(edge.obj_x, 303);
  EXPECT_EQ(edge.obj_y, 150);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(count_of(at_object[i], kYellow), 64u) << "buffer " << i;
    EXPECT_EQ(count_of(at_start[i], kYellow), 0u) << "buffer " << i;
  }
  // CROSS: one press, one effect on voice 23.
  EXPECT_EQ(saved.effects, 1u);
  EXPECT_EQ(pitch, "0x2000");
  // SELECT: saved at scene frame 1, then at 100.
  const size_t at_one = r.err.find("tty: kit game: card saved and loaded at frame 1\n");
  const size_t at_hundred = r.err.find("tty: kit game: card saved and loaded at frame 100\n");
  EXPECT_NE(at_one, std::string::npos) << r.err;
  EXPECT_NE(at_hundred, std::string::npos) << r.err;
  EXPECT_LT(at_one, at_hundred);
  EXPECT_EQ(saved.card_result, 1);
  EXPECT_EQ(saved.loaded, 100u);
}

// Each release's disc carries the game in its own language: the state block
// says which, and the HUD's card line (the same state on every disc) reads
// differently on each.
TEST(KitGame, EachReleaseShowsItsOwnLanguage) {
  struct Case {
    const char* release;
    const char* lang;
  };
  const Case cases[] = {{"SCES-04471", "en"}, {"SCES-04473", "de"}, {"SCES-04472", "fr"},
                        {"SCES-04474", "it"}, {"SCES-04475", "es"}};
  std::vector<std::vector<uint16_t>> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    // The program on the disc has the language in its state block.
    const launcher_kit::Bytes exe = launcher_kit::kit_game_for(c.release);
    const uint32_t load = le32(exe, 0x18);
    const size_t at = 0x800 + (launcher_kit::kKitStateAddr - load) + launcher_kit::kKitLangOffset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&exe[at])), c.lang);

    KitRun run(c.release);
    KitState s;
    std::vector<uint16_t> line;
    const process_runner::Result r = run.run([&](int port, int) {
      s = wait_for(port, [](const KitState& k) { return k.card_result == 1 && k.scene_frame > 104; });
      line = vram(port, 8, kBufferY[0] + 226, 128, 8);
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(s.lang, c.lang);
    EXPECT_NE(r.err.find(std::string("tty: kit game: language ") + c.lang + "\n"), std::string::npos) << r.err;
    EXPECT_GT(count_of(line, kWhite), 40u);
    for (const std::vector<uint16_t>& other : lines) EXPECT_NE(line, other);
    lines.push_back(line);
  }
  // A release the kit does not know gets the English program.
  const launcher_kit::Bytes unknown = launcher_kit::kit_game_for("SLES-00000");
  EXPECT_EQ(unknown, launcher_kit::kit_game_for("SCES-04471"));
}

}  // namespace
