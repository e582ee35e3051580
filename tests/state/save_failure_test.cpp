// A slot save into a read-only folder says why it failed: the file and the
// system's error on stderr, the error and the folder on the OSD.
#include <linux/capability.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state/safe_points.h"
#include "host/host_osd.h"
#include "state/savestate.h"
#include "tests/state/slot_fixture.h"

using namespace state_test;

namespace {

// Drops the capabilities that let root write where the permission bits
// forbid it, so that a read-only folder is read-only for this process too.
void honour_permission_bits() {
  if (::geteuid() != 0) return;
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct d[2]{};
  ASSERT_EQ(syscall(SYS_capget, &h, d), 0);
  for (int c : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) d[c / 32].effective &= ~(1u << (c % 32));
  ASSERT_EQ(syscall(SYS_capset, &h, d), 0);
}

}  // namespace

// A save into a read-only folder says why it failed: the file and the
// system's error on stderr, the error and the folder on the OSD.
TEST_F(SlotTest, ReadOnlyFolderSaysWhyTheSaveFailed) {
  configure();
  fill_machine(&ctx, 21);
  ctx.pc = 0x80010100u;
  const std::string folder = savestate_dir();
  ::chmod(folder.c_str(), 0555);
  honour_permission_bits();
  ASSERT_EQ(savestate_request_save(2), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, 0x80010100u);
  const std::string err = testing::internal::GetCapturedStderr();
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_NE(err.find("savestate: SAVE FAILED slot 2"), std::string::npos) << err;
  EXPECT_NE(err.find("savestate: slot 2 not saved: " + slot_path(2) + ": Permission denied\n"), std::string::npos)
      << err;
  const char* shown = host_osd_message();
  ASSERT_NE(shown, nullptr);
  const std::string osd = shown;
  EXPECT_EQ(osd.rfind("Save failed slot 3: Permission denied in ", 0), 0u) << osd;
  EXPECT_LE(osd.size(), 63u);
  EXPECT_EQ(osd.substr(osd.size() - 9), "/openbios") << osd;
  EXPECT_FALSE(savestate_slot_exists(2));
}

