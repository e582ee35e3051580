// Host hotkeys: defaults, the KeyMap section's rules (case, last line
// wins, None and bare prefixes unbound, five keys keep four, unknown keys),
// modifier matching, scancode matching and the key labels.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/host_keymap.h"
#include "tests/support/disc_builder.h"

namespace {

// Left and right modifiers have separate bits so the tests can show that either side satisfies a
// binding, while kNum stands for a lock state that matching must ignore.
enum : uint16_t { kLShift = 0x0001, kRShift = 0x0002, kLCtrl = 0x0040, kRCtrl = 0x0080, kLAlt = 0x0100, kNum = 0x1000 };
// SDL keycodes: a printable key is its character, other keys are the scancode with bit 30 set, so
// F8 is 0x40000000 + 65.
constexpr uint32_t kReturn = 0x0D, kF8 = 0x40000041, kF7 = 0x40000040, kTab = 0x09, kKpPlus = 0x40000057;

// The host_keymap functions take no handle, so the bindings live for the whole process and outlast
// each fixture; a test that depends on them loads its own.
class Keymap : public ::testing::Test {
 protected:
  // The temporary stream is destroyed at the end of its statement, so the file is flushed and
  // closed before the loader opens it.
  void load(const std::string& text) {
    const auto p = dir_ / "config.ini";
    std::ofstream(p, std::ios::binary) << text;
    host_keymap_load(p.c_str());
  }
  // A smaller size exercises truncation; it must not exceed the 64 bytes of buf. Returning a
  // std::string copies the text before buf goes away.
  std::string label(int action, size_t size = 64) {
    char buf[64];
    return host_keymap_label(action, buf, size);
  }
  disc_builder::TempDir dir_;
};

// Holds only while nothing in the process has called host_keymap_load, so this test has to run
// ahead of the others.
TEST_F(Keymap, NothingIsBoundBeforeLoading) {
  EXPECT_EQ(host_keymap_match(5, kF8, 0), 0);
  EXPECT_EQ(label(5), "F8");  // the menus still show the usual key
  EXPECT_EQ(label(6), "F7");
  EXPECT_EQ(label(0), "");
}

TEST_F(Keymap, Defaults) {
  host_keymap_load(nullptr);
  EXPECT_EQ(host_keymap_match(0, kReturn, kLAlt), 1);
  // Action 0 has two default bindings, Alt+Return and Ctrl+F. Modifiers must match exactly, which
  // keeps Ctrl+F from also firing action 4, bound to plain F.
  EXPECT_EQ(host_keymap_match(0, 'f', kRCtrl), 1);
  EXPECT_EQ(host_keymap_match(0, kReturn, 0), 0);
  EXPECT_EQ(host_keymap_match(4, 'f', 0), 1);
  EXPECT_EQ(host_keymap_match(4, 'f', kLCtrl), 0);
  EXPECT_EQ(host_keymap_match(5, kF8, 0), 1);
  EXPECT_EQ(host_keymap_match(5, kF8, kLShift), 0);  // Shift+F8 is not F8
  EXPECT_EQ(host_keymap_match(5, kF8, kNum), 1);     // Num Lock does not count
  // Action numbers outside the known range, 12 and -1 here, match nothing.
  EXPECT_EQ(host_keymap_match(12, kF8, 0), 0);
  EXPECT_EQ(host_keymap_match(-1, kF8, 0), 0);
  EXPECT_EQ(host_keymap_match(9, 'm', kLCtrl), 1);
  EXPECT_EQ(host_keymap_match(2, kKpPlus, 0), 1);
  // Held-key state is indexed by SDL scancode, not by keycode.
  uint8_t keys[512] = {};
  keys[43] = 1;  // Tab
  EXPECT_EQ(host_keymap_down(1, keys, 0), 1);
  EXPECT_EQ(host_keymap_down(1, keys, kLShift), 0);
  EXPECT_EQ(host_keymap_down(1, nullptr, 0), 0);
  keys[43] = 0;
  EXPECT_EQ(host_keymap_down(1, keys, 0), 0);
  // A missing file behaves as no file.
  host_keymap_load((dir_ / "missing.ini").c_str());
  EXPECT_EQ(host_keymap_match(6, kF7, 0), 1);
}

struct KeymapCase {
  const char* name;
  const char* file;
  int action;
  uint32_t key;
  uint16_t mod;
  int expected;
};

TEST_F(Keymap, SectionTable) {
  // A row probes either the newly bound key or the default one. A line with a known action
  // replaces the default even if no usable key is left (Blorp), whereas a misspelt action, or a
  // line without '=', leaves the default in force.
  const KeymapCase cases[] = {
      {"lower-case section", "[keymap]\nRewind = F2\n", 5, 0x4000003B, 0, 1},
      {"lower-case section replaces default", "[keymap]\nRewind = F2\n", 5, kF8, 0, 0},
      {"other section ignored", "[Other]\nRewind = F2\n", 5, kF8, 0, 1},
      {"before any section ignored", "Rewind = F2\n[KeyMap]\n", 5, kF8, 0, 1},
      {"None leaves it unbound", "[KeyMap]\nRewind = None\n", 5, kF8, 0, 0},
      {"(unbound)", "[KeyMap]\nRewind = (UNBOUND)\n", 5, kF8, 0, 0},
      {"Ctrl+ alone unbound", "[KeyMap]\nRewind = Ctrl+\n", 5, kF8, kLCtrl, 0},
      {"unknown key unbound", "[KeyMap]\nRewind = Blorp\n", 5, kF8, 0, 0},
      {"last line wins", "[KeyMap]\nTurbo = F2\nTurbo = F3\n", 1, 0x4000003B, 0, 0},
      {"last line wins (second)", "[KeyMap]\nTurbo = F2\nTurbo = F3\n", 1, 0x4000003C, 0, 1},
      {"misspelt action ignored", "[KeyMap]\nFullscren = F2\n", 0, kReturn, kLAlt, 1},
      {"two modifiers", "[KeyMap]\nFullscreen = ctrl+shift+Return\n", 0, kReturn, kRCtrl | kLShift, 1},
      {"two modifiers, either side", "[KeyMap]\nFullscreen = ctrl+shift+Return\n", 0, kReturn, kLCtrl | kRShift, 1},
      {"two modifiers, Alt too", "[KeyMap]\nFullscreen = ctrl+shift+Return\n", 0, kReturn, kLCtrl | kLShift | kLAlt, 0},
      {"case-blind action and spaces", "  [KEYMAP]\n\tturbotoggle =  Shift+ t \n", 8, 't', kLShift, 1},
      {"five keys: fourth kept", "[KeyMap]\nTurbo = A, B, C, D, E\n", 1, 'd', 0, 1},
      {"five keys: fifth dropped", "[KeyMap]\nTurbo = A, B, C, D, E\n", 1, 'e', 0, 0},
      {"empty items skipped", "[KeyMap]\nTurbo = ,, None, G\n", 1, 'g', 0, 1},
      {"comment lines", "[KeyMap]\n# Turbo = G\n; Turbo = H\nTurbo\n", 1, kTab, 0, 1},
  };
  for (const KeymapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every load starts again from the defaults: F8 must work for action 5 in the "other section
    // ignored" row although the row before rebound it to F2.
    load(c.file);
    EXPECT_EQ(host_keymap_match(c.action, c.key, c.mod), c.expected);
  }
}

// Each unusable key gets its own line, and the message names the key without its modifier prefix:
// Ctrl+Zzz is reported as 'Zzz'.
TEST_F(Keymap, UnknownKeysAreReportedOneLineEach) {
  testing::internal::CaptureStderr();
  load("[KeyMap]\nRewind = Blorp, Ctrl+Zzz\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "host_keymap: unknown key 'Blorp'\nhost_keymap: unknown key 'Zzz'\n");
  EXPECT_EQ(label(5), "");  // explicitly unbound: no F8 in the label
}

TEST_F(Keymap, EventsMatchByScancodeToo) {
  load("[KeyMap]\nScanlines = F6\n");
  // F6 is keycode 0x4000003F, so its scancode is 0x3F = 63. Scancode 0 on the next line must not
  // count as a match.
  EXPECT_EQ(host_keymap_match_event(7, 0x12345, 63, 0), 1);  // another layout's keycode, same key
  EXPECT_EQ(host_keymap_match_event(7, 0x12345, 0, 0), 0);
  EXPECT_EQ(host_keymap_match_event(7, 0x4000003F, 0, 0), 1);
  // A key SDL names but has no scancode for matches by keycode only.
  load("[KeyMap]\nScanlines = &\n");
  EXPECT_EQ(host_keymap_match_event(7, '&', 0, 0), 1);
  // Every entry is set, index 0 included, so a binding without a scancode must not be looked up as
  // scancode 0.
  uint8_t keys[512] = {};
  for (auto& k : keys) k = 1;
  EXPECT_EQ(host_keymap_down(7, keys, 0), 0);
}

TEST_F(Keymap, Labels) {
  host_keymap_load(nullptr);
  // With several bindings, only the first is shown: Ctrl+F is left out.
  EXPECT_EQ(label(0), "Alt+RETURN");
  EXPECT_EQ(label(2), "KEYPAD +");
  EXPECT_EQ(label(9), "Ctrl+M");
  EXPECT_EQ(label(12), "");
  // The first '=' splits the line, so a second one can be the key itself. Modifiers may be written
  // in any order; the label prints them as Ctrl, Alt, Shift.
  load("[KeyMap]\nRewind = =\nTurbo = Ctrl+F8\nScanlines = [\nDebugStats = Shift+Alt+Ctrl+.\n");
  EXPECT_EQ(label(5), "EQUAL");
  // The size includes the terminator: 4 leaves room for three characters, 1 for none.
  EXPECT_EQ(label(1, 4), "Ctr");
  EXPECT_EQ(label(1, 1), "");
  EXPECT_EQ(label(7), "LBRK");
  EXPECT_EQ(label(10), "Ctrl+Alt+Shift+DOT");
  // A null buffer yields an empty string, not a null pointer.
  EXPECT_STREQ(host_keymap_label(1, nullptr, 8), "");
}

}  // namespace
