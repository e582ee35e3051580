// Runtime file locations: the executable folder, the "game.toml" search
// (working directory, executable folder, folders above it, folders other
// users can write to passed over), the cached "disc.cfg" path and the guest
// RAM reader of the cycle-scale gate.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/memory.h"
#include "host/host_paths.h"
#include "support/exe_dir.h"
#include "support/paths.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using disc_builder::TempDir;
using disc_builder::write_text;

namespace {

// A temporary tree with its own working directory; the working directory and
// APPIMAGE are put back afterwards.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory and the environment belong to the whole process, so both are saved
    // before anything changes them. A test that left them altered would shift the relative paths
    // of tests that run after it.
    old_cwd_ = fs::current_path();
    const char* app = std::getenv("APPIMAGE");
    had_appimage_ = app != nullptr;
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // variable is unset or set again.
    if (had_appimage_) old_appimage_ = app;
    // An inherited APPIMAGE would take precedence over argv[0] in exe_dir_from_argv and change the
    // folders expected below.
    unsetenv("APPIMAGE");
    fs::create_directories(tmp_.path() / "work");
    fs::current_path(tmp_.path() / "work");
  }
  void TearDown() override {
    // Runs before the member tmp_ is destroyed, so the process no longer stands inside the
    // temporary tree by then.
    fs::current_path(old_cwd_);
    // The flag keeps a variable that was unset apart from one that was set but empty;
    // old_appimage_ is an empty string in both cases.
    if (had_appimage_)
      setenv("APPIMAGE", old_appimage_.c_str(), 1);
    else
      unsetenv("APPIMAGE");
  }

  fs::path root() const { return tmp_.path(); }
  // An argv[0] naming an executable in folder (the file itself need not
  // exist: only its folder is used).
  static std::string exe_in(const fs::path& folder) { return (folder / "velkarion").string(); }

  TempDir tmp_;

 private:
  fs::path old_cwd_;
  bool had_appimage_ = false;
  std::string old_appimage_;
};

TEST_F(PathsTest, ExecutableFolder) {
  const fs::path app = root() / "app";
  fs::create_directories(app);
  EXPECT_EQ(exe_dir_from_argv(exe_in(app).c_str()), app);
  EXPECT_EQ(exe_dir_from_argv("bin/velkarion"), root() / "work" / "bin") << "relative to the working directory";
  // Without a usable argv[0] the result is the relative path ".", not an absolute folder.
  EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
  EXPECT_EQ(exe_dir_from_argv(""), fs::path("."));

  // A bare command name (started through PATH) is located through the
  // kernel, never taken as the working directory.
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  // The process asking is the test binary, so the expected folder is the test's own, whatever name
  // argv[0] gives.
  EXPECT_EQ(exe_dir_from_argv("velkarion"), self);
  EXPECT_NE(exe_dir_from_argv("velkarion"), fs::current_path());

  // An AppImage's own file decides, wherever argv[0] points; an empty
  // APPIMAGE is ignored.
  setenv("APPIMAGE", (root() / "img" / "Korvalen.AppImage").c_str(), 1);
  EXPECT_EQ(exe_dir_from_argv(exe_in(app).c_str()), root() / "img");
  EXPECT_EQ(exe_dir_from_argv("velkarion"), root() / "img");
  // A relative APPIMAGE is taken from the working directory: <root>/work plus
  // rel/Korvalen.AppImage gives the folder <root>/work/rel.
  setenv("APPIMAGE", "rel/Korvalen.AppImage", 1);
  EXPECT_EQ(exe_dir_from_argv(exe_in(app).c_str()), root() / "work" / "rel");
  setenv("APPIMAGE", "", 1);
  EXPECT_EQ(exe_dir_from_argv(exe_in(app).c_str()), app);
}

TEST_F(PathsTest, ResolveAndAnchor) {
  EXPECT_EQ(VelkarionV4::host_resolve("/base", "/abs/x"), fs::path("/abs/x"));
  EXPECT_EQ(VelkarionV4::host_resolve("/base", "x/y"), fs::path("/base/x/y"));
  EXPECT_EQ(VelkarionV4::host_resolve("base", "x"), root() / "work" / "base" / "x");
  // Starts out holding an error, so the checks below show that a successful call clears it rather
  // than merely leaving it alone.
  std::error_code ec = std::make_error_code(std::errc::io_error);
  EXPECT_EQ(VelkarionV4::host_absolute("/a/../b", ec), fs::path("/a/../b")) << "rooted: not normalised";
  EXPECT_FALSE(ec);
  EXPECT_EQ(VelkarionV4::host_absolute("c", ec), root() / "work" / "c");
  EXPECT_FALSE(ec);

  const std::string argv0 = exe_in(root() / "app");
  // An empty path has to stay empty; joined to the executable folder it would name that folder and
  // look like a configured file.
  EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), ""), fs::path());
  EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), "bios/x.bin"), root() / "app" / "bios" / "x.bin");
  EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), "/opt/x.bin"), fs::path("/opt/x.bin"));
}

// Where "game.toml" is found. Each row builds its tree under a fresh
// temporary folder: the working directory is <root>/work.
struct RuntimePathCase {
  const char* what;
  const char* exe_dir;                   // relative to the root
  std::vector<const char*> files;        // created, relative to the root
  std::vector<const char*> open_folders;  // made world-writable
  const char* name;                      // "@" stands for the root
  const char* expect;                    // relative to the root; "" for nothing found
};

TEST(RuntimePath, Table) {
  const RuntimePathCase cases[] = {
      {"working directory wins over the executable folder", "app", {"work/game.toml", "app/game.toml"}, {},
       "game.toml", "work/game.toml"},
      {"beside the executable", "app", {"app/game.toml"}, {}, "game.toml", "app/game.toml"},
      {"a parent folder of the executable", "a/b/app", {"a/game.toml"}, {}, "game.toml", "a/game.toml"},
      {"the nearest parent wins", "a/b/app", {"a/game.toml", "a/b/game.toml"}, {}, "game.toml",
       "a/b/game.toml"},
      {"nothing anywhere", "app", {}, {}, "game.toml", ""},
      {"a relative name with a folder", "app", {"app/cfg/game.toml"}, {}, "cfg/game.toml",
       "app/cfg/game.toml"},
      {"a missing rooted path is not searched for", "app", {"app/game.toml"}, {}, "@/elsewhere/game.toml", ""},
      {"an existing rooted path", "app", {"elsewhere/game.toml"}, {}, "@/elsewhere/game.toml",
       "elsewhere/game.toml"},
      {"a world-writable parent is passed over", "shared/app", {"shared/game.toml"}, {"shared"}, "game.toml",
       ""},
      {"and the search goes on above it", "shared/app", {"shared/game.toml", "game.toml"}, {"shared"},
       "game.toml", "game.toml"},
      {"a world-writable executable folder is passed over", "app", {"app/game.toml"}, {"app"}, "game.toml",
       ""},
  };
  for (const RuntimePathCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path root = tmp.path();
    const fs::path old_cwd = fs::current_path();
    fs::create_directories(root / "work");
    fs::create_directories(root / c.exe_dir);
    for (const char* f : c.files) {
      // A file may lie in a folder that is neither work nor exe_dir, such as elsewhere, so its
      // parents are made first.
      fs::create_directories((root / f).parent_path());
      write_text(root / f, "# test\n");
    }
    // An explicit chmod is needed because the umask can strip the write bits from a newly made
    // folder. It comes before the change of working directory, so a failed assertion, which leaves
    // the test at once, does not strand the process in the temporary tree.
    for (const char* d : c.open_folders) ASSERT_EQ(chmod((root / d).c_str(), 0777), 0);
    fs::current_path(root / "work");
    std::string name = c.name;
    // Only the "@" is replaced and the slash after it stays: with the root /tmp/t,
    // "@/elsewhere/game.toml" becomes "/tmp/t/elsewhere/game.toml".
    if (name[0] == '@') name = root.string() + name.substr(1);
    const std::string argv0 = (root / c.exe_dir / "velkarion").string();
    const std::string got = resolve_existing_runtime_path(name.c_str(), argv0.c_str());
    // Restored before the check and before tmp goes out of scope at the end of the row; the next
    // row then saves a folder that still exists.
    fs::current_path(old_cwd);
    // The empty expectation is handled apart because joining "" to the root would give the root
    // with a trailing slash, not an empty string.
    EXPECT_EQ(got, c.expect[0] == '\0' ? std::string() : (root / c.expect).string());
  }
  EXPECT_EQ(resolve_existing_runtime_path(nullptr, "/x/velkarion"), "");
  EXPECT_EQ(resolve_existing_runtime_path("", "/x/velkarion"), "");
}

TEST_F(PathsTest, FindUpwardPassesOverFoldersOfOtherUsers) {
  const fs::path deep = root() / "theirs" / "mine";
  fs::create_directories(deep);
  write_text(root() / "theirs" / "bios.cfg", "planted\n");
  // The control for the checks below: while the folder still has its first owner, the file in it
  // is found. The result is the folder holding the file, not the file's path.
  EXPECT_EQ(find_upward(deep, "bios.cfg"), root() / "theirs");
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  // chown takes plain numbers, so no account with this id has to exist. Only theirs changes hands;
  // mine and the root keep their owner.
  ASSERT_EQ(chown((root() / "theirs").c_str(), 4242, 4242), 0);
  EXPECT_EQ(find_upward(deep, "bios.cfg"), fs::path());
  write_text(root() / "bios.cfg", "kept\n");
  // The search skips theirs, although it holds a bios.cfg, and continues to the root instead of
  // stopping there.
  EXPECT_EQ(find_upward(deep, "bios.cfg"), root());
  EXPECT_EQ(find_upward(deep / "file-not-folder", "bios.cfg"), root()) << "a start that is no folder: its parent";
}

struct CachedCase {
  const char* what;
  const char* content;  // null: no file
  const char* expect;   // "@" prefix: relative to the executable folder
};

TEST_F(PathsTest, ReadCachedPath) {
  const fs::path app = root() / "app";
  fs::create_directories(app);
  const std::string argv0 = exe_in(app);
  const CachedCase cases[] = {
      {"relative, CR LF, second line ignored", "discs/Korvalen.cue\r\nother.cue\n", "@discs/Korvalen.cue"},
      {"absolute", "/games/Korvalen.cue\n", "/games/Korvalen.cue"},
      {"no line end", "Korvalen.chd", "@Korvalen.chd"},
      {"several trailing CRs", "a.cue\r\r\n", "@a.cue"},
      {"empty file", "", ""},
      {"empty first line", "\r\nKorvalen.cue\n", ""},
      {"no file", nullptr, ""},
  };
  for (const CachedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the file of the row before, so that the row with null content really runs without
    // one. Removing a missing file is not an error.
    fs::remove(app / "disc.cfg");
    if (c.content != nullptr) write_text(app / "disc.cfg", c.content);
    const std::string e = c.expect;
    // Emptiness is tested first, so e[0] is read only when there is a prefix to look at. "@a.cue"
    // becomes a.cue in the executable folder.
    const fs::path expect = e.empty() ? fs::path() : e[0] == '@' ? app / e.substr(1) : fs::path(e);
    EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), expect);
  }
  // A first line longer than any path is no path.
  write_text(app / "disc.cfg", std::string(5000, 'a') + "\n");
  EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), fs::path());
}

TEST(GateReader, ReadsGuestRamLittleEndian) {
  // This must come before memory_init, and it holds only while nothing else in the process has set
  // up guest memory.
  EXPECT_EQ(gcs_gate_read_ram(0x100, 4), 0u) << "no guest memory yet";
  // The device yields zero bytes for a read of any length, so the test needs no file of its own.
  memory_init("/dev/zero");
  uint8_t* ram = memory_get_ram_ptr();
  ASSERT_NE(ram, nullptr);
  const uint32_t size = memory_get_ram_bytes();
  // Four different bytes, so that a wrong byte order, width or offset each gives a different
  // value.
  ram[0x100] = 0x11;
  ram[0x101] = 0x22;
  ram[0x102] = 0x33;
  ram[0x103] = 0x44;
  EXPECT_EQ(gcs_gate_read_ram(0x100, 1), 0x11u);
  EXPECT_EQ(gcs_gate_read_ram(0x102, 2), 0x4433u);
  EXPECT_EQ(gcs_gate_read_ram(0x100, 4), 0x44332211u);
  EXPECT_EQ(gcs_gate_read_ram(0x100 + size, 4), 0x44332211u) << "reduced modulo the RAM size";
  // The address is reduced like the one above: with a RAM size of 0x200000, for example,
  // 0x80000100 leaves 0x100, where the bytes 0x11 and 0x22 read as 0x2211.
  EXPECT_EQ(gcs_gate_read_ram(0x80000100u, 2), 0x2211u);
  // A width of zero gives 0 even though the byte at that address is 0x11.
  EXPECT_EQ(gcs_gate_read_ram(0x100, 0), 0u);
  // The two-byte read takes its low byte, 0xAB, from the last address and wraps to address 0 for
  // its high byte, 0xCD.
  ram[size - 1] = 0xAB;
  ram[0] = 0xCD;
  EXPECT_EQ(gcs_gate_read_ram(size - 1, 2), 0xCDABu) << "an unaligned read at the end stays inside RAM";
}

}  // namespace
