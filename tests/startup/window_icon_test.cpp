// The window icon: where "velkarion.png" is looked for, and the icon a real
// window gets from it under a private Xvfb server (read back from the
// window's _NET_WM_ICON property with xprop).
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/psx_window_icon.h"
#include "host/sdl/sdl_adapter.h"
#include "tests/support/disc_builder.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value unsets the variable, while an empty string sets it to empty. The old value is
  // copied into a std::string because the pointer from getenv may no longer be valid once setenv
  // or unsetenv has changed the environment.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Without a value the variable was unset before, which the destructor must tell apart from a
  // variable that was set but empty.
  std::optional<std::string> old_;
};

// Creates the missing parent folders first. The content is no real image, which is enough for the
// path tests because they compare paths and decode nothing.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  disc_builder::write_text(p, "png");
}

struct SearchCase {
  const char* what;
  std::vector<const char*> files;    // relative to the temporary root
  std::vector<const char*> folders;
  const char* appimage;              // relative to the root; null: unset; "": set but empty
  const char* expected;              // relative to the root; "": none
};

TEST(WindowIconPath, SearchOrder) {
  const SearchCase cases[] = {
      {"assets beside the executable wins",
       {"bin/assets/velkarion.png", "bin/velkarion.png", "assets/velkarion.png"}, {}, nullptr,
       "bin/assets/velkarion.png"},
      {"then the file beside the executable", {"bin/velkarion.png", "assets/velkarion.png"}, {}, nullptr,
       "bin/velkarion.png"},
      {"then the assets folder one level up", {"assets/velkarion.png"}, {}, nullptr,
       "bin/../assets/velkarion.png"},
      {"none", {}, {}, nullptr, ""},
      {"a folder of that name is not the icon", {"bin/velkarion.png"}, {"bin/assets/velkarion.png"}, nullptr,
       "bin/velkarion.png"},
      {"APPIMAGE's folder is the base", {"app/velkarion.png", "bin/assets/velkarion.png"}, {},
       "app/Korvalen.AppImage", "app/velkarion.png"},
      {"APPIMAGE's folder without the icon finds none", {"bin/velkarion.png"}, {}, "app/Korvalen.AppImage", ""},
      {"an empty APPIMAGE is ignored", {"bin/velkarion.png"}, {}, "", "bin/velkarion.png"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    disc_builder::TempDir root;
    // Made even when a case puts no file in it: the path "bin/../assets" can be resolved on disk
    // only while "bin" exists.
    fs::create_directories(root.path() / "bin");  // the executable's folder
    for (const char* f : c.files) touch(root.path() / f);
    for (const char* d : c.folders) fs::create_directories(root.path() / d);
    std::string appimage;
    // Null and "" both leave this string empty; the next line tells them apart by testing
    // c.appimage again, so null unsets the variable and "" sets it to empty.
    if (c.appimage != nullptr) appimage = c.appimage[0] != '\0' ? (root.path() / c.appimage).string() : "";
    ScopedEnv env("APPIMAGE", c.appimage != nullptr ? appimage.c_str() : nullptr);
    const std::string argv0 = (root.path() / "bin" / "velkarion").string();
    // The paths are compared as text, so "bin/../assets/velkarion.png" has to come back with its
    // ".." still in place.
    const std::string expected = c.expected[0] != '\0' ? (root.path() / c.expected).string() : "";
    EXPECT_EQ(psx_window_icon_search(argv0.c_str()), expected);
  }
}

TEST(WindowIconPath, RelativeArgv0IsTakenFromTheWorkingDirectory) {
  disc_builder::TempDir root;
  touch(root.path() / "bin" / "velkarion.png");
  ScopedEnv env("APPIMAGE", nullptr);
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the check, and
  // before the temporary folder it points into is removed.
  fs::current_path(root.path());
  const std::string found = psx_window_icon_search("bin/velkarion");
  fs::current_path(cwd);
  EXPECT_EQ(found, (root.path() / "bin" / "velkarion.png").string());
}

// Both folders hold an icon, so a second search would return the second path. The first
// expectation needs a process in which the path has not been computed yet.
TEST(WindowIconPath, IsComputedOncePerProcess) {
  disc_builder::TempDir first, second;
  touch(first.path() / "velkarion.png");
  touch(second.path() / "velkarion.png");
  ScopedEnv env("APPIMAGE", nullptr);
  const std::string expected = (first.path() / "velkarion.png").string();
  EXPECT_EQ(std::string(psx_window_icon_path((first.path() / "velkarion").c_str())), expected);
  EXPECT_EQ(std::string(psx_window_icon_path((second.path() / "velkarion").c_str())), expected);
}

// The window's _NET_WM_ICON as cardinals (width, height, ARGB pixels);
// empty when the window has no icon.
std::vector<uint32_t> window_icon_property(const std::string& title) {
  // The title stands between single quotes in a shell command, so it must not contain one. The
  // format prints an equals sign and then the values separated by commas, and 2>&1 brings error
  // messages into the same text.
  const std::string cmd = "xprop -name '" + title + "' -notype -f _NET_WM_ICON 32c '=$0+' _NET_WM_ICON 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr) << "cannot run xprop";
  if (p == nullptr) return {};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << "xprop (package x11-utils) failed: " << out;
  std::vector<uint32_t> values;
  const size_t eq = out.find('=');
  // No equals sign means that no value was printed. This counts as "no icon" only if xprop says
  // the property was not found; other output fails the test instead of passing for a missing icon.
  if (eq == std::string::npos) {
    EXPECT_NE(out.find("not found"), std::string::npos) << "unexpected xprop output: " << out;
    return values;
  }
  const char* s = out.c_str() + eq + 1;
  char* end = nullptr;
  // strtoul leaves end at s when it finds no digits, which ends the loop. From "2,2,4294901760" it
  // takes 2, 2 and 0xFFFF0000, with the inner loop stepping over the commas.
  for (unsigned long v = std::strtoul(s, &end, 10); end != s; v = std::strtoul(s, &end, 10)) {
    values.push_back(static_cast<uint32_t>(v));
    s = end;
    while (*s == ',' || *s == ' ') ++s;
  }
  return values;
}

class WindowIcon : public ::testing::Test {
 protected:
  // xvfb_ is constructed before this runs and has already set DISPLAY, so SDL connects to the
  // private server.
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    ASSERT_TRUE(sdl::Init(sdl::INIT_VIDEO)) << sdl::GetError();
  }
  // Windows go before SDL quits, and SDL quits before the server does, since the members are
  // destroyed after TearDown.
  void TearDown() override {
    for (sdl::Window* w : windows_) sdl::DestroyWindow(w);
    sdl::Quit();
  }
  // Waits for the window to be in place, since xprop later finds it by its title. Returns null on
  // failure, which the callers check.
  sdl::Window* open_window(const std::string& title) {
    sdl::Window* w = sdl::CreateWindow(title.c_str(), 320, 240, 0);
    if (w != nullptr) {
      windows_.push_back(w);
      sdl::SyncWindow(w);
    }
    return w;
  }
  // No such executable is created; its folder is what the search starts from.
  std::string argv0() const { return (dir_.path() / "velkarion").string(); }
  fs::path icon_file() const { return dir_.path() / "assets" / "velkarion.png"; }

  xvfb::XvfbDisplay xvfb_{640, 480};
  disc_builder::TempDir dir_;
  // An APPIMAGE inherited from the caller's environment would move the search away from dir_.
  ScopedEnv no_appimage_{"APPIMAGE", nullptr};
  std::vector<sdl::Window*> windows_;
};

// A 2 x 2 image in four colours, so that swapped channels or rows show.
std::vector<unsigned char> png_2x2() {
  const unsigned char rgba[] = {
      255, 0, 0, 255,     0, 255, 0, 255,  // red, green
      0, 0, 255, 255,     255, 255, 255, 128,  // blue, half-transparent white
  };
  std::vector<unsigned char> bytes;
  // The encoder may hand over its output in pieces, so each one is added at the end.
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  };
  // The last argument is the row stride: 2 pixels of 4 bytes make 8.
  EXPECT_NE(stbi_write_png_to_func(append, &bytes, 2, 2, 4, rgba, 8), 0);
  return bytes;
}

TEST_F(WindowIcon, ReadablePngBecomesTheWindowIcon) {
  fs::create_directories(icon_file().parent_path());
  disc_builder::write_file(icon_file(), png_2x2());
  sdl::Window* w = open_window("velkarion icon test");
  ASSERT_NE(w, nullptr) << sdl::GetError();
  psx_apply_window_icon(w, argv0().c_str());
  // The property reaches the server on SDL's connection and is read on
  // xprop's; a busy server may serve the read first, so it is read again
  // for a while (a bound on a hang, not a measure).
  const std::vector<uint32_t> expected = {2, 2, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x80FFFFFFu};
  std::vector<uint32_t> icon;
  const uint64_t limit = sdl::GetTicks() + 10000;
  do {
    sdl::SyncWindow(w);
    icon = window_icon_property("velkarion icon test");
  } while (icon.empty() && sdl::GetTicks() < limit);
  // Bytes in RGBA order come back as ARGB numbers: red 255, 0, 0, 255 is 0xFFFF0000, and the
  // half-transparent white keeps its alpha of 128 as 0x80.
  EXPECT_EQ(icon, expected);
}

TEST_F(WindowIcon, UnusableFileLeavesTheWindowWithoutIcon) {
  const std::vector<unsigned char> good = png_2x2();
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"not an image", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
      {"cut short", std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
  };
  fs::create_directories(icon_file().parent_path());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disc_builder::write_file(icon_file(), c.bytes);
    // Earlier windows stay open until TearDown, so each case needs a title of its own for xprop to
    // read the right window.
    const std::string title = "velkarion broken icon " + std::to_string(n++);
    sdl::Window* w = open_window(title);
    ASSERT_NE(w, nullptr) << sdl::GetError();
    psx_apply_window_icon(w, argv0().c_str());
    sdl::SyncWindow(w);
    EXPECT_TRUE(window_icon_property(title).empty());
  }
}

TEST_F(WindowIcon, NoFileOrNoWindowDoesNothing) {
  sdl::Window* w = open_window("velkarion no icon");
  ASSERT_NE(w, nullptr) << sdl::GetError();
  psx_apply_window_icon(w, argv0().c_str());
  // The null window must be tolerated without a crash; the check below covers the real window.
  psx_apply_window_icon(nullptr, argv0().c_str());
  sdl::SyncWindow(w);
  EXPECT_TRUE(window_icon_property("velkarion no icon").empty());
}

}  // namespace
