// A slot's state, thumbnail and residency companion replaced as one unit: a
// save killed at any seam of its commit leaves a whole set at the next
// start, which removes only this program's own temporaries.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state/safe_points.h"
#include "gpu/gpu_sw_queue.h"
#include "state/savestate.h"
#include "state/state_file.h"
#include "tests/state/slot_fixture.h"

using namespace state_test;

namespace {
int s_stop_at = -1;
void stop_at_seam(int step) {
  if (step == s_stop_at) raise(SIGKILL);
}

std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 4 && (n.substr(n.size() - 4) == ".tmp" || n.find(".commit") != std::string::npos))
      out.push_back(e.path());
  }
  return out;
}
}  // namespace

// A save killed at any seam of its commit leaves, after the next start, a
// whole set: the old state with its old picture, or the new state with its
// new picture and no old residency companion; nothing temporary is left.
TEST_F(SlotTest, KilledSaveLeavesAWholeSetAfterTheNextStart) {
  // The children draw on their own: the renderer's worker thread does not
  // live on in a forked process.
  sw_queue_set_enabled(0);
  configure();
  fill_machine(&ctx, 31);
  ctx.pc = 0x80010100u;
  ASSERT_EQ(savestate_request_save(4), 1);
  savestate_poll(&ctx, 0x80010100u);
  const std::string pst = slot_path(4);
  const std::string thumb = pst.substr(0, pst.size() - 3) + "thumb";
  const std::string hdres = pst.substr(0, pst.size() - 3) + "hdres";
  // The old set: a picture of its own, and a residency companion.
  const std::vector<uint8_t> old_thumb(SAVESTATE_THUMB_BYTES, 0x11);
  write_bytes(thumb, old_thumb);
  write_bytes(hdres, {1, 2, 3});
  const std::string old_state = slurp(pst), old_picture = slurp(thumb);
  fill_machine(&ctx, 32);
  bool saw_old = false, saw_new = false;
  for (int step = 0; step <= 3; ++step) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      s_stop_at = step;
      state_file_set_seam_hook(stop_at_seam);
      savestate_request_save(4);
      savestate_poll(&ctx, 0x80010100u);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "step " << step;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The next start: the slot folder is put right before anything reads it.
    testing::internal::CaptureStderr();
    configure();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(leftovers(dir.path()).empty()) << "step " << step << ": " << leftovers(dir.path()).front();
    const std::string state = slurp(pst), picture = slurp(thumb);
    if (state == old_state) {
      saw_old = true;
      EXPECT_EQ(picture, old_picture) << "step " << step;
      EXPECT_TRUE(fs::exists(hdres)) << "step " << step;
    } else {
      saw_new = true;
      EXPECT_NE(picture, old_picture) << "the new state with the old picture, step " << step;
      EXPECT_EQ(picture.size(), size_t(SAVESTATE_THUMB_BYTES));
      EXPECT_FALSE(fs::exists(hdres)) << "step " << step;
      // Back to the old set for the next step.
      write_bytes(pst, std::vector<uint8_t>(old_state.begin(), old_state.end()));
      write_bytes(thumb, old_thumb);
      write_bytes(hdres, {1, 2, 3});
    }
  }
  EXPECT_TRUE(saw_old);  // killed before the record
  EXPECT_TRUE(saw_new);  // killed after it
}

// The next start removes only temporaries of this program's own slot files:
// a player's file of a similar name stays.
TEST_F(SlotTest, TheNextStartRemovesOnlyOurTemporaries) {
  configure();
  const fs::path folder = savestate_dir();
  const std::vector<std::string> ours = {"state_80010000_slot01.pst.tmp", "state_80010000_slot01.thumb.tmp",
                                         "state_80010000_disc2_slot11.hdres.tmp",
                                         "state_80010000_slot01.pst.commit.tmp"};
  const std::vector<std::string> theirs = {"notes.tmp", "state_80010000_slot01.pst.bak.tmp", "state_x_slot01.pst.tmp",
                                           "state_80010000_slot1.pst.tmp", "state_80010000_slot01.png.tmp"};
  for (const std::string& n : ours) write_bytes(folder / n, {1});
  for (const std::string& n : theirs) write_bytes(folder / n, {2});
  // A record naming a player's file is not followed (and goes, as ours).
  write_bytes(folder / "state_80010000_slot02.pst.commit",
              std::vector<uint8_t>({'v', 'e', 'l', 'k', 'a', 'r', 'i', 'o', 'n', '-', 'f', 'i', 'l', 'e', '-', 's',
                                    'e', 't', '-', 'v', '1', '\n', 'D', ' ', 'n', 'o', 't', 'e', 's', '.', 't', 'm',
                                    'p', '\n'}));
  testing::internal::CaptureStderr();
  configure();
  const std::string err = testing::internal::GetCapturedStderr();
  for (const std::string& n : ours) EXPECT_FALSE(fs::exists(folder / n)) << n;
  for (const std::string& n : theirs) EXPECT_TRUE(fs::exists(folder / n)) << n;
  EXPECT_FALSE(fs::exists(folder / "state_80010000_slot02.pst.commit"));
  EXPECT_NE(err.find("savestate: 5 file(s) of interrupted saves finished or removed under"), std::string::npos) << err;
}
