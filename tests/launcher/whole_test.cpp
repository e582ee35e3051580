// What the launcher tells the player about files it cannot use: disc images
// the reader cannot open (with the reader's reason), save-state files the
// game cannot load (listed as damaged, never chosen); and the child-process
// output stream the game's start reads its error reason from.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_launcher.h"
#include "launcher/kr_screens.h"
#include "tests/support/disc_builder.h"
#include "tests/support/launcher_kit.h"

namespace {

using disc_builder::TempDir;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Disc refusals
// ---------------------------------------------------------------------------

TEST(DiscRefusal, AnImageTheReaderCannotOpenIsNamedWithItsReason) {
  TempDir dir;
  kr::App app;
  app.store.values["language"] = "en";
  disc_builder::TreeSpec foreign;
  foreign.files = launcher_kit::foreign_files();
  const disc_builder::Bytes cooked = disc_builder::build_tree_iso(foreign);
  disc_builder::write_file(dir / "empty.iso", {});
  // A raw track cut before the volume descriptor at sector 16.
  disc_builder::Bytes raw = disc_builder::to_raw_mode2(cooked);
  raw.resize(2352 * 10);
  disc_builder::write_file(dir / "short.bin", raw);
  const disc_builder::BinCue gone = disc_builder::write_bin_cue(dir.path(), "gone", disc_builder::to_raw_mode2(cooked), {});
  for (const fs::path& bin : gone.bins) fs::remove(bin);
  disc_builder::write_file(dir / "other.iso", cooked);

  const struct {
    fs::path image;
    const char* reason;  // within the text; null: the disc is readable
  } cases[] = {
      {dir / "empty.iso", "empty.iso"},
      {dir / "short.bin", "no ISO 9660 volume on the disc image"},
      {gone.cue, "references files that are not next to it"},
      {dir / "other.iso", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.filename().string());
    testing::internal::CaptureStderr();
    const std::string text = kr::disc_none_message(app, c.image);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("launcher: " + c.image.string() + ": ", 0), 0u) << err;
    if (c.reason == nullptr) {
      EXPECT_EQ(text, "THIS IS NOT A KORVALEN PAL DISC.");
      continue;
    }
    const std::string head = "THIS DISC IMAGE CANNOT BE READ: ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    // The reason shown is the one the launcher logs.
    EXPECT_NE(err.find(text.substr(head.size())), std::string::npos) << err;
  }
  // In every language.
  for (const char* lang : {"de", "fr", "es", "it"}) {
    app.store.values["language"] = lang;
    testing::internal::CaptureStderr();
    const std::string text = kr::disc_none_message(app, dir / "short.bin");
    testing::internal::GetCapturedStderr();
    EXPECT_NE(text, kr::kStrings.at(lang).at("disc.none")) << lang;
    EXPECT_NE(text.find(": no ISO 9660 volume on the disc image"), std::string::npos) << lang << ": " << text;
  }
}

// ---------------------------------------------------------------------------
// Damaged save states
// ---------------------------------------------------------------------------

std::string thumb_header(uint32_t w, uint32_t h) {
  std::string t = "PSTH";
  for (int i = 0; i < 4; ++i) t += char(w >> (8 * i));
  for (int i = 0; i < 4; ++i) t += char(h >> (8 * i));
  return t;
}

TEST(DamagedStates, OnlyAFileTheGameCanLoadCanBeChosen) {
  TempDir home;
  kr::App app;
  app.home = home.path();
  app.dir = home.path();
  app.store.path = home / "launcher.ini";
  app.store.values["language"] = "en";
  std::string random(70000, '\0');
  uint32_t x = 12345;
  for (char& c : random) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  std::string old_version = launcher_kit::state_header();
  old_version[4] = 6;
  const struct {
    int slot;
    std::string bytes;
    bool damaged;
  } files[] = {
      {0, launcher_kit::state_header() + std::string(100, '\1'), false},
      {1, "", true},
      {2, random, true},
      {3, thumb_header(4096, 4096) + std::string(64, '\0'), true},  // a thumbnail claiming 4096 x 4096
      {4, old_version, true},
      {5, launcher_kit::state_header().substr(0, 20), true},
  };
  int64_t when = 1700000000;
  for (const auto& f : files) {
    const fs::path p = kr::slot_path(app, f.slot, "pst");
    fs::create_directories(p.parent_path());
    disc_builder::write_text(p, f.bytes);
    fs::last_write_time(p, std::chrono::file_clock::from_sys(
                               std::chrono::system_clock::time_point(std::chrono::seconds(when++))));
  }
  // The valid slot's thumbnail lies about its size: it just shows none.
  disc_builder::write_text(kr::slot_path(app, 0, "thumb"), thumb_header(4096, 4096));
  app.refresh_states();
  ASSERT_EQ(app.states.size(), 6u) << "damaged files are listed, so that they can be deleted";
  for (const kr::State& s : app.states) {
    EXPECT_EQ(s.damaged, files[s.slot].damaged) << "slot " << s.slot;
    if (s.slot == 0) {
      EXPECT_EQ(s.thumb.w, 0);
    }
  }

  // The load screen names a damaged state as such and refuses to start it.
  kr::LoadScreen screen;
  screen.sel = 0;  // newest first: slot 5
  ASSERT_EQ(app.states[0].slot, 5);
  screen.key(app, kr::Key::Ok);
  EXPECT_EQ(app.msg, "DAMAGED SAVE STATE");
  EXPECT_FALSE(app.playing);
  // It can still be deleted.
  app.msg.clear();
  screen.key(app, kr::Key::Delete);
  ASSERT_TRUE(screen.confirm);
  screen.key(app, kr::Key::Left);
  screen.key(app, kr::Key::Ok);
  EXPECT_FALSE(fs::exists(kr::slot_path(app, 5, "pst")));
  EXPECT_EQ(app.states.size(), 5u);
}

// ---------------------------------------------------------------------------
// A child's standard error read by the launcher
// ---------------------------------------------------------------------------

TEST(ChildStream, StandardErrorComesThroughTheProcessStream) {
  const char* args[] = {"/bin/sh", "-c", "printf 'one\\ntwo' >&2; sleep 0.2; printf ' three\\n' >&2; exit 3", nullptr};
  const sdl::PropertiesID props = sdl::CreateProperties();
  sdl::SetPointerProperty(props, sdl::PROP_PROCESS_CREATE_ARGS_POINTER, args);
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDERR_NUMBER, sdl::PROCESS_STDIO_APP);
  sdl::Process* p = sdl::CreateProcessWithProperties(props);
  sdl::DestroyProperties(props);
  ASSERT_NE(p, nullptr) << sdl::GetError();
  const sdl::PropertiesID info = sdl::GetProcessProperties(p);
  EXPECT_EQ(sdl::GetPointerProperty(info, sdl::PROP_PROCESS_STDOUT_POINTER, nullptr), nullptr);
  auto* stream = static_cast<sdl::IOStream*>(sdl::GetPointerProperty(info, sdl::PROP_PROCESS_STDERR_POINTER, nullptr));
  ASSERT_NE(stream, nullptr);
  std::string got;
  bool saw_not_ready = false;
  for (;;) {
    char buf[64];
    const size_t n = sdl::ReadIO(stream, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, n);
      continue;
    }
    if (sdl::GetIOStatus(stream) == sdl::IO_STATUS_EOF) break;
    ASSERT_EQ(sdl::GetIOStatus(stream), sdl::IO_STATUS_NOT_READY);
    saw_not_ready = true;  // the read never waits for the child
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(saw_not_ready);
  EXPECT_EQ(got, "one\ntwo three\n");
  int code = 0;
  EXPECT_TRUE(sdl::WaitProcess(p, true, &code));
  EXPECT_EQ(code, 3);
  sdl::DestroyProcess(p);
}

}  // namespace
