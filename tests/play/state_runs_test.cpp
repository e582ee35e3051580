// Save states on the running program over long runs, through the debug
// port: loads in the middle of play leave the interrupt poll's published
// resume site behind them, so later saves still find a safe resume address;
// a run killed between a state file and its thumbnail leaves the slot whole
// at the next start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/play/kit_run.h"

namespace {

using kit_run::json_int;
using kit_run::KitRun;
using kit_run::KitState;
using kit_run::slot_op;
using kit_run::wait_for;
namespace fs = std::filesystem;

std::string snapshot_status(int port) { return dbg_client::request(port, R"({"cmd":"snapshot_status"})"); }

// Saves and loads, over and over, while the game plays: every save finds a
// safe resume address, every load resumes, and between them (the debug
// port answers between frames, outside any poll) no poll site is published.
TEST(StateRuns, LoadsInALongRunLeaveNoPollSiteBehind) {
  KitRun run;
  std::vector<std::string> saves, loads, after_load;
  bool scene = false;
  const auto r = run.run([&](int port, int) {
    scene = wait_for(port, [](const KitState& s) { return s.phase == 2; }).phase == 2;
    if (!scene) return;
    for (int i = 0; i < 24; ++i) {
      saves.push_back(slot_op(port, "save", i % 3));
      const KitState at = kit_run::read_state(port);
      wait_for(port, [&](const KitState& s) { return s.frame >= at.frame + 7 + uint32_t(i % 5); });
      loads.push_back(slot_op(port, "load", i % 3));
      after_load.push_back(snapshot_status(port));
    }
  });
  ASSERT_TRUE(scene) << r.err;
  ASSERT_EQ(saves.size(), 24u);
  for (size_t i = 0; i < saves.size(); ++i) {
    EXPECT_EQ(json_int(saves[i], "last_ok"), 1) << "save " << i << ": " << saves[i];
    EXPECT_EQ(json_int(loads[i], "last_ok"), 1) << "load " << i << ": " << loads[i];
    EXPECT_EQ(json_int(after_load[i], "site"), 0) << "after load " << i << ": " << after_load[i];
  }
  EXPECT_EQ(r.err.find("no safe resume PC"), std::string::npos) << r.err;
}

std::string bytes_of(const fs::path& p) {
  const disc_builder::Bytes b = disc_builder::read_file(p);
  return std::string(b.begin(), b.end());
}

// The names under dir that end in ".tmp" or hold ".commit".
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if ((n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) || n.find(".commit") != std::string::npos)
      out.push_back(n);
  }
  return out;
}

// A save killed (SIGKILL) while it waits to write the thumbnail, its state
// written: the next start finds the slot's old state with its old picture,
// no temporary files (of the slot, the memory cards or the reports; a
// player's file stays), and the slot loads.
TEST(StateRuns, AKillBetweenTheStateAndItsThumbnailLeavesTheSlotWhole) {
  KitRun run;
  std::string first, blocked_reply, loaded;
  fs::path pst, thumb;
  std::string old_state, old_picture;
  bool stopped = false;
  const auto r1 = run.run([&](int port, int pid) {
    wait_for(port, [](const KitState& s) { return s.frame >= 20; });
    first = slot_op(port, "save", 0);
    for (const auto& e : fs::recursive_directory_iterator(run.dir.path())) {
      const std::string n = e.path().filename().string();
      if (n.size() > 15 && n.compare(n.size() - 11, 11, "_slot00.pst") == 0) pst = e.path();
    }
    if (pst.empty()) return;
    thumb = pst;
    thumb.replace_extension(".thumb");
    old_state = bytes_of(pst);
    old_picture = bytes_of(thumb);
    // The thumbnail's temporary is a pipe nobody reads: the writer stops at
    // it, between the two files.
    const fs::path fifo = thumb.string() + ".tmp";
    if (::mkfifo(fifo.c_str(), 0644) != 0) return;
    wait_for(port, [](const KitState& s) { return s.frame >= 60; });
    dbg_client::request(port, R"({"cmd":"savestate","op":"save","slot":0})");
    for (int i = 0; i < 40 && !stopped; ++i) {
      blocked_reply = dbg_client::request(port, R"({"cmd":"savestate_status"})", 3000);
      stopped = blocked_reply.empty();
    }
    kill(pid, SIGKILL);
  });
  ASSERT_FALSE(pst.empty()) << first << r1.err;
  ASSERT_TRUE(stopped) << blocked_reply << r1.err;
  ASSERT_NE(old_picture, "");
  // Leftovers of other interrupted writes, and a player's own file.
  disc_builder::write_text(run.dir / "card1.mcd.tmp", "half a card");
  disc_builder::write_text(run.dir / "psx_last_run_report.json.999999999.tmp", "{");
  disc_builder::write_text(run.dir / "notes.tmp", "mine");

  std::vector<std::string> left;
  std::string state_after, picture_after;
  const auto r2 = run.run([&](int port, int) {
    left = temporaries(run.dir.path());
    state_after = bytes_of(pst);
    picture_after = bytes_of(thumb);
    wait_for(port, [](const KitState& s) { return s.frame >= 20; });
    loaded = slot_op(port, "load", 0);
  });
  EXPECT_EQ(left, std::vector<std::string>{"notes.tmp"}) << r2.err;
  EXPECT_TRUE(state_after == old_state) << "the slot's state changed";
  EXPECT_TRUE(picture_after == old_picture) << "the slot's picture changed";
  EXPECT_EQ(json_int(loaded, "last_ok"), 1) << loaded << r2.err;
  EXPECT_NE(r2.err.find("savestate: 2 file(s) of interrupted saves finished or removed under"), std::string::npos)
      << r2.err;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The determinism self-check with the player loading a state every few
// frames: a load that comes while a window records or replays waits until
// the window ends, so no window fails for it; windows untouched by a load
// pass.
TEST(StateRuns, LoadsDuringTheSelfCheckWaitForItsReplay) {
  KitRun run;
  int loads = 0;
  const auto r = run.run(
      [&](int port, int) {
        wait_for(port, [](const KitState& s) { return s.frame >= 30; });
        if (json_int(slot_op(port, "save", 0), "last_ok") != 1) return;
        // Loads every 9 to 15 frames, and now and then a pause of 200
        // frames in which a whole window can run: the first window opens
        // at frame 900, the next ones 120 frames after each.
        for (int i = 0; i < 160; ++i) {
          const KitState at = kit_run::read_state(port);
          const uint32_t gap = i % 16 == 15 ? 200 : 9 + uint32_t(i % 7);
          wait_for(port, [&](const KitState& s) { return s.frame >= at.frame + gap; });
          if (json_int(slot_op(port, "load", 0), "last_ok") == 1) ++loads;
        }
      },
      {{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_INTERVAL", "120"}, {"PSX_RB_SELFCHECK_SPAN", "16"}});
  EXPECT_EQ(loads, 160) << r.err;
  EXPECT_EQ(count_of(r.err, " FAIL "), 0) << r.err;
  EXPECT_GT(count_of(r.err, " PASS "), 0) << r.err;
}

// The container without its disc identity section, as this program wrote
// states before they named their disc.
std::string without_disc_identity(const std::string& c) {
  auto le32 = [&c](size_t at) {
    return uint32_t(uint8_t(c[at])) | uint32_t(uint8_t(c[at + 1])) << 8 | uint32_t(uint8_t(c[at + 2])) << 16 |
           uint32_t(uint8_t(c[at + 3])) << 24;
  };
  std::string out = c.substr(0, 36);
  uint32_t count = 0;
  for (size_t at = 36; at + 16 <= c.size();) {
    const uint32_t id = le32(at);
    const size_t len = size_t(le32(at + 8)) | size_t(le32(at + 12)) << 32;
    if (id != 22) {
      out += c.substr(at, 16 + len);
      ++count;
    }
    at += 16 + len;
  }
  for (int i = 0; i < 4; ++i) out[28 + size_t(i)] = char(count >> (8 * i));
  return out;
}

// A state is bound to the release disc it was taken on: saved on the
// English disc, it loads on the same release (in another image format too)
// and is refused with the reason on every other release's disc, the game
// playing on; a state without the disc identity, as written before,
// still loads.
TEST(StateRuns, AStateLoadsOnlyOnTheReleaseDiscItWasTakenOn) {
  KitRun run("SCES-04471");
  std::string saved;
  const auto r0 = run.run([&](int port, int) {
    wait_for(port, [](const KitState& s) { return s.frame >= 20; });
    saved = slot_op(port, "save", 0);
  });
  ASSERT_EQ(json_int(saved, "last_ok"), 1) << saved << r0.err;
  fs::path pst;
  for (const auto& e : fs::recursive_directory_iterator(run.dir.path()))
    if (e.path().extension() == ".pst") pst = e.path();
  ASSERT_FALSE(pst.empty());
  const std::string taken = bytes_of(pst);
  ASSERT_NE(taken.find("SCES-04471"), std::string::npos);

  struct Case {
    std::string release;
    launcher_kit::Format format;
    bool loads;
  };
  const Case cases[] = {{"SCES-04471", launcher_kit::Format::Iso, true},
                        {"SCES-04472", launcher_kit::Format::BinCue, false},
                        {"SCES-04473", launcher_kit::Format::BinCue, false},
                        {"SCES-04474", launcher_kit::Format::BinCue, false},
                        {"SCES-04475", launcher_kit::Format::Chd, false}};
  for (const Case& c : cases) {
    disc_builder::TreeSpec spec;
    spec.files = launcher_kit::release_files(c.release);
    fs::create_directories(run.dir / c.release);
    const fs::path disc = launcher_kit::write_image(run.dir / c.release, c.release,
                                                    disc_builder::build_tree_iso(spec), c.format);
    std::string loaded;
    uint32_t before = 0, after = 0;
    const auto r = run.run(
        [&](int port, int) {
          before = wait_for(port, [](const KitState& s) { return s.frame >= 120; }).frame;
          loaded = slot_op(port, "load", 0);
          after = wait_for(port, [&](const KitState& s) { return s.frame >= 30 && s.frame != before; }).frame;
        },
        {}, disc);
    if (c.loads) {
      EXPECT_EQ(json_int(loaded, "last_ok"), 1) << c.release << " " << loaded << r.err;
      EXPECT_LT(after, before) << c.release << ": the game went back to the saved frame";
    } else {
      EXPECT_EQ(json_int(loaded, "last_ok"), 0) << c.release << " " << loaded;
      EXPECT_NE(r.err.find("boot_state: reject \xE2\x80\x94 disc=SCES-04471(want " + c.release + ")"),
                std::string::npos)
          << c.release << r.err;
      EXPECT_GT(after, before) << c.release << ": the game plays on";
    }
  }

  // The same state without the identity loads on another release's disc.
  disc_builder::write_text(pst, without_disc_identity(taken));
  std::string loaded;
  const auto r = run.run(
      [&](int port, int) {
        wait_for(port, [](const KitState& s) { return s.frame >= 60; });
        loaded = slot_op(port, "load", 0);
      },
      {}, run.dir / "SCES-04472" / "SCES-04472.cue");
  EXPECT_EQ(json_int(loaded, "last_ok"), 1) << loaded << r.err;
  EXPECT_NE(r.err.find("boot_state: the state names no disc (written before states did); loaded without the disc "
                       "check"),
            std::string::npos)
      << r.err;
}

}  // namespace
