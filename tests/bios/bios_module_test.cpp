// BIOS modules on fixture libraries and fake builders (Python scripts in a
// toolchain folder built inside a temporary folder): the known images, the
// toolchain rules, the progress lines, the host table, the refusals of
// images no module can be built for, a build that is loaded and reused, a
// bad cached module that is deleted and rebuilt, failing builders, and the
// loader's refusal to open a module others could have written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_bios_hle.h"
#include "core/psx_bios_module.h"
#include "core/psx_bios_registry.h"
#include "support/crc32.h"
#include "tests/bios/bios_forge.h"
#include "tests/support/disc_builder.h"

namespace fs = std::filesystem;
using disc_builder::TempDir;

namespace {

constexpr uint32_t kScph5500 = 0xFF3EEB8Cu;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A forged image of the given size and CRC-32.
void write_image(const fs::path& p, size_t size, uint32_t crc) {
  std::vector<uint8_t> image = disc_builder::pattern(size, 7);
  bios_forge::force_crc32(&image, crc);
  ASSERT_EQ(crc32_compute(image.data(), image.size()), crc);
  disc_builder::write_file(p, image);
}

// The builder script heads: each records its arguments, one per line, in
// the file BUILDER_ARGS names.
const char* kRecordArgs =
    "import os, shutil, sys\n"
    "with open(os.environ['BUILDER_ARGS'], 'w') as f:\n"
    "    f.write('\\n'.join(sys.argv[1:]) + '\\n')\n"
    "out = sys.argv[sys.argv.index('--out') + 1]\n";

// Publishes a copy of the fixture BUILDER_FIXTURE names, with the progress
// lines of a real build.
std::string copying_builder() {
  return std::string(kRecordArgs) +
         "print('dump: SCPH5500 524288 bytes', flush=True)\n"
         "print('   ', flush=True)\n"
         "print('emit: 380 functions', flush=True)\n"
         "print('warning: opcode 0x2F at BFC01234', flush=True)\n"
         "print('compile: g++ -O1', flush=True)\n"
         "print('note: something else', flush=True)\n"
         "print('self-check: exports', flush=True)\n"
         "shutil.copyfile(os.environ['BUILDER_FIXTURE'], out + '.tmp')\n"
         "os.chmod(out + '.tmp', 0o755)\n"
         "os.rename(out + '.tmp', out)\n"
         "print('PSX_BIOS_MODULE_PUBLISHED', flush=True)\n";
}

struct Toolchain {
  TempDir dir;
  fs::path exe_dir;
  fs::path toolchain;
  fs::path args_log;

  // An executable folder with a toolchain whose builder is the script.
  explicit Toolchain(const std::string& builder, bool gcc_on_path = true) {
    exe_dir = dir / "app";
    toolchain = exe_dir / "overlay_toolchain";
    fs::create_directories(toolchain / "python" / "bin");
    fs::create_symlink("/usr/bin/python3", toolchain / "python" / "bin" / "python3");
    disc_builder::write_text(toolchain / "bios_module_build.py", builder);
    disc_builder::write_text(toolchain / "velkarion-bios", "");
    args_log = dir / "builder_args.txt";
    setenv("BUILDER_ARGS", args_log.c_str(), 1);
    setenv("BUILDER_FIXTURE", FIXTURE_GOOD, 1);
    // A compiler for the toolchain: a folder of PATH holding "gcc" (the
    // builder itself never runs it here).
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    if (gcc_on_path) disc_builder::write_text(bin / "gcc", "");
    const std::string path = bin.string() + ":/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
  }
  std::string module_path(uint32_t crc = kScph5500) const {
    char p[2048];
    EXPECT_EQ(psx_bios_module_cache_path(exe_dir.c_str(), "SCPH5500", crc, p, sizeof p), 1);
    return p;
  }
  std::vector<std::string> builder_args() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(args_log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

struct Acquired {
  const PsxBiosBackend* backend;
  std::string reason;
};

Acquired acquire(const fs::path& bios, const Toolchain& s, int allow_build) {
  char reason[512] = "untouched";
  const PsxBiosBackend* b = psx_bios_module_acquire(bios.c_str(), s.exe_dir.c_str(), allow_build, reason, sizeof reason);
  return {b, b != nullptr ? std::string() : std::string(reason)};
}

// ---------------------------------------------------------------------------

TEST(BiosModuleIds, KnownImagesOnlyAtTheirSize) {
  EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 524288), "SCPH-1001");
  EXPECT_STREQ(psx_bios_module_known_id(0xFF3EEB8Cu, 524288), "SCPH-5500");
  EXPECT_STREQ(psx_bios_module_known_id(0x8D8CB7E4u, 524288), "SCPH-5501");
  EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 524288), "SCPH-5552");
  EXPECT_EQ(psx_bios_module_known_id(0xFF3EEB8Cu, 262144), nullptr);
  EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 524288), nullptr);
}

TEST(BiosModuleCache, PathFormAndLimit) {
  char p[2048];
  ASSERT_EQ(psx_bios_module_cache_path("/opt/game", "SCPH5500", 0xFF3EEB8Cu, p, sizeof p), 1);
  EXPECT_STREQ(p, "/opt/game/cache/bios/linux-x64/bm1_0bea7895_f0/SCPH5500_FF3EEB8C.so");
  EXPECT_EQ(psx_bios_module_cache_path("/opt/game", "SCPH5500", 1, p, 20), 0);
  // The suffix is 58 characters: a path of 1,399 fits, one of 1,400 does not.
  const std::string dir_1341 = "/" + std::string(1340, 'd');
  EXPECT_EQ(psx_bios_module_cache_path(dir_1341.c_str(), "SCPH5500", 1, p, sizeof p), 1);
  EXPECT_EQ(std::string(p).size(), 1399u);
  const std::string dir_1342 = dir_1341 + "d";
  EXPECT_EQ(psx_bios_module_cache_path(dir_1342.c_str(), "SCPH5500", 1, p, sizeof p), 0) << "1,400 characters";
}

// compiler.txt names a missing file and there is no tcc: only a gcc
// toolchain on the search path makes the toolchain usable.
TEST(BiosModuleToolchain, MissingNamedCompilerWithoutGccOnPathIsUnusable) {
  Toolchain s("", false);
  disc_builder::write_text(s.toolchain / "compiler.txt", "/no/such/cc\r\n");
  setenv("PATH", (s.dir / "bin").c_str(), 1);
  PsxBiosToolchain tc;
  psx_bios_module_toolchain(s.exe_dir.c_str(), &tc);
  EXPECT_EQ(tc.usable, 0);
  EXPECT_EQ(psx_bios_module_supported(s.exe_dir.c_str()), 0);
}

TEST(BiosModuleToolchain, MissingNamedCompilerWithGccOnPathIsUsable) {
  Toolchain s("", true);
  disc_builder::write_text(s.toolchain / "compiler.txt", "/no/such/cc\r\n");
  setenv("PATH", (s.dir / "bin").c_str(), 1);
  PsxBiosToolchain tc;
  psx_bios_module_toolchain(s.exe_dir.c_str(), &tc);
  EXPECT_EQ(tc.usable, 1);
  EXPECT_STREQ(tc.compiler, "gcc");
  EXPECT_STREQ(tc.gcc, "");
  EXPECT_EQ(psx_bios_module_supported(s.exe_dir.c_str()), 1);
}

// Without gcc on the search path: a compiler.txt naming an existing file
// (trailing spaces and line ends cut) wins over tcc; tcc alone is used as
// "tcc"; a missing required item or no compiler at all is unusable; the
// folder two levels up is used when the one beside is missing.
TEST(BiosModuleToolchain, ChoicesWithoutGccOnPath) {
  Toolchain s("", false);
  setenv("PATH", (s.dir / "bin").c_str(), 1);
  PsxBiosToolchain tc;
  psx_bios_module_toolchain(s.exe_dir.c_str(), &tc);
  EXPECT_EQ(tc.usable, 0) << "no compiler at all";

  fs::create_directories(s.toolchain / "tcc");
  disc_builder::write_text(s.toolchain / "tcc" / "tcc", "");
  psx_bios_module_toolchain(s.exe_dir.c_str(), &tc);
  EXPECT_EQ(tc.usable, 1);
  EXPECT_STREQ(tc.compiler, "tcc");
  EXPECT_EQ(fs::path(tc.tcc), s.toolchain / "tcc" / "tcc");

  const fs::path cc = s.dir / "my cc";
  disc_builder::write_text(cc, "");
  disc_builder::write_text(s.toolchain / "compiler.txt", cc.string() + "  \r\n\nignored\n");
  psx_bios_module_toolchain(s.exe_dir.c_str(), &tc);
  EXPECT_STREQ(tc.compiler, "gcc");
  EXPECT_EQ(fs::path(tc.gcc), cc);

  fs::remove(s.toolchain / "velkarion-bios");
  psx_bios_module_toolchain(s.exe_dir.c_str(), &tc);
  EXPECT_EQ(tc.usable, 0) << "velkarion-bios is required";

  // The toolchain two folders above the executable's.
  const fs::path deep = s.dir / "x" / "y" / "bin";
  fs::create_directories(deep);
  disc_builder::write_text(s.toolchain / "velkarion-bios", "");
  fs::rename(s.toolchain, s.dir / "x" / "overlay_toolchain");
  psx_bios_module_toolchain(deep.c_str(), &tc);
  EXPECT_EQ(tc.usable, 1);
  EXPECT_EQ(std::string(tc.dir), deep.string() + "/../../overlay_toolchain");
}

struct ProgressCase {
  const char* line;
  float fraction;
  const char* text;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }
class BiosModuleProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(BiosModuleProgress, LineToStep) {
  char text[256];
  EXPECT_FLOAT_EQ(psx_bios_module_progress_of(GetParam().line, text, sizeof text), GetParam().fraction);
  EXPECT_STREQ(text, GetParam().text);
}

const std::string kLong = "x" + std::string(300, 'y');
const std::string kLongShown = kLong.substr(0, 199);
INSTANTIATE_TEST_SUITE_P(
    Lines, BiosModuleProgress,
    ::testing::Values(
        ProgressCase{"dump: SCPH5500\r\n", 0.05f, "dump: SCPH5500"},
        ProgressCase{"  emit: 12 functions\n", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        ProgressCase{"compile: g++\n", 0.3f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        ProgressCase{"self-check: ok\n", 0.9f, "Checking the built backend\xE2\x80\xA6"},
        ProgressCase{"PSX_BIOS_MODULE_PUBLISHED\n", 1.0f, "BIOS backend ready."},
        ProgressCase{"linking\n", -1.0f, "linking"}, ProgressCase{"   \n", -2.0f, ""}, ProgressCase{"\n", -2.0f, ""},
        ProgressCase{"skip opcode 0x2F here\n", -2.0f, ""},
        ProgressCase{kLong.c_str(), -1.0f, kLongShown.c_str()}));

TEST(BiosModuleHostTable, SlotsInOrder) {
  PsxBiosModuleHostTable t{};
  psx_bios_module_fill_callbacks(&t);
  const void* const* slot = reinterpret_cast<const void* const*>(&t);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(slot[0]), 176u);
  for (int i = 1; i < 22; ++i) EXPECT_NE(slot[i], nullptr) << "slot " << i;
  EXPECT_EQ(slot[15], static_cast<const void*>(&g_psx_bios_hle_hook));
  EXPECT_EQ(slot[20], static_cast<const void*>(&g_psx_ram_mask));
}

// ---------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  size_t size;  // 0: no file, 1: a folder
  uint32_t crc;
  const char* reason;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
class BiosModuleRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Images no module can be built for: the reason, no builder run, no cache.
TEST_P(BiosModuleRefusals, NothingIsBuilt) {
  const RefusalCase& c = GetParam();
  Toolchain s(copying_builder());
  const fs::path bios = s.dir / "bios.bin";
  if (c.size == 1) fs::create_directories(bios);
  else if (c.size > 1) write_image(bios, c.size, c.crc);
  const Acquired a = acquire(bios, s, 1);
  EXPECT_EQ(a.backend, nullptr);
  EXPECT_EQ(a.reason, c.reason);
  EXPECT_FALSE(fs::exists(s.args_log)) << "the builder never ran";
  EXPECT_FALSE(fs::exists(s.exe_dir / "cache"));
  EXPECT_EQ(psx_bios_module_is_cached(bios.c_str(), s.exe_dir.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Images, BiosModuleRefusals,
    ::testing::Values(RefusalCase{"missing", 0, 0, "cannot read the BIOS file"},
                      RefusalCase{"a folder", 1, 0, "cannot read the BIOS file"},
                      RefusalCase{"unknown CRC", 524288, 0x12345678u, "no shipped profile matches this image (size/CRC)"},
                      RefusalCase{"known CRC, other size", 262144, kScph5500,
                                  "no shipped profile matches this image (size/CRC)"},
                      RefusalCase{"over 8 MiB", (8u << 20) + 4, kScph5500,
                                  "no shipped profile matches this image (size/CRC)"}));

std::vector<std::pair<std::string, float>> g_steps;
void note_step(void*, const char* text, float fraction) { g_steps.emplace_back(text, fraction); }

// The whole road: the builder is run with the image's path as one argument
// whatever it holds, its steps reach the progress callback, the module is
// loaded and registered; the next acquisition returns the registered
// backend without a build and leaves the cache alone.
TEST(BiosModuleBuild, BuildsLoadsAndReuses) {
  Toolchain s(copying_builder());
  const fs::path bios = s.dir / "my bios 'SCPH' $HOME \"x\".bin";
  write_image(bios, 524288, kScph5500);
  psx_bios_module_set_progress(note_step, nullptr);
  const Acquired a = acquire(bios, s, 1);
  psx_bios_module_set_progress(nullptr, nullptr);
  ASSERT_NE(a.backend, nullptr) << a.reason;
  EXPECT_STREQ(a.backend->image->image_id, "SCPH-5500");
  EXPECT_EQ(psx_bios_find("SCPH-5500"), a.backend) << "registered";
  EXPECT_EQ(std::string(psx_bios_module_last_message()),
            "loaded " + s.module_path() + " (SCPH-5500, CRC FF3EEB8C)");

  const std::vector<std::string> args = s.builder_args();
  const std::vector<std::string> want = {"--dump",     bios.string(), "--toolchain", s.toolchain.string(),
                                         "--stem",     "SCPH5500",    "--out",       s.module_path(),
                                         "--flavor",   "0",           "--arch-abi",  "linux-x64",
                                         "--compiler", "gcc"};
  EXPECT_EQ(args, want);

  const std::vector<std::pair<std::string, float>> steps = {
      {"Starting the BIOS build\xE2\x80\xA6", 0.02f},
      {"dump: SCPH5500 524288 bytes", 0.05f},
      {"Recompiling your BIOS image\xE2\x80\xA6", 0.15f},
      {"Compiling the BIOS backend (this is the long step)\xE2\x80\xA6", 0.3f},
      {"note: something else", -1.0f},
      {"Checking the built backend\xE2\x80\xA6", 0.9f},
      {"BIOS backend ready.", 1.0f}};
  EXPECT_EQ(g_steps, steps);

  struct stat folder;
  ASSERT_EQ(stat(fs::path(s.module_path()).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0755u);

  fs::remove(s.args_log);
  const auto stamp = fs::last_write_time(s.module_path());
  EXPECT_EQ(psx_bios_module_is_cached(bios.c_str(), s.exe_dir.c_str()), 1);
  const Acquired again = acquire(bios, s, 1);
  EXPECT_EQ(again.backend, a.backend);
  EXPECT_FALSE(fs::exists(s.args_log));
  EXPECT_EQ(fs::last_write_time(s.module_path()), stamp);
}

// A cached module of another code-generator hash: reported, deleted and
// rebuilt when building is allowed; "not built yet" (and gone) when not.
TEST(BiosModuleBuild, BadCachedModuleIsRebuilt) {
  Toolchain s(copying_builder());
  const fs::path bios = s.dir / "SCPH5500.BIN";
  write_image(bios, 524288, kScph5500);
  fs::create_directories(fs::path(s.module_path()).parent_path());
  fs::copy_file(FIXTURE_BADHASH, s.module_path());
  testing::internal::CaptureStdout();
  const Acquired a = acquire(bios, s, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(a.backend, nullptr) << a.reason;
  EXPECT_NE(out.find("psx_bios_module: cached module " + s.module_path() +
                     " rejected: codegen hash 12345678 != host 0bea7895 (rebuilding)\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::exists(s.args_log)) << "rebuilt";
}

TEST(BiosModuleBuild, BadCachedModuleWithoutBuildingIsNotBuiltYet) {
  Toolchain s(copying_builder());
  const fs::path bios = s.dir / "SCPH5500.BIN";
  write_image(bios, 524288, kScph5500);
  fs::create_directories(fs::path(s.module_path()).parent_path());
  fs::copy_file(FIXTURE_BADHASH, s.module_path());
  const Acquired a = acquire(bios, s, 0);
  EXPECT_EQ(a.backend, nullptr);
  EXPECT_EQ(a.reason, "not built yet");
  EXPECT_FALSE(fs::exists(s.module_path())) << "the bad module is deleted";
  EXPECT_FALSE(fs::exists(s.args_log));
}

struct BuilderCase {
  const char* name;
  const char* script;
  const char* reason;  // what the reason begins with
};
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }
class BiosModuleBuilders : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(BiosModuleBuilders, FailuresGiveTheirReason) {
  Toolchain s(std::string(kRecordArgs) + GetParam().script);
  const fs::path bios = s.dir / "SCPH5500.BIN";
  write_image(bios, 524288, kScph5500);
  const Acquired a = acquire(bios, s, 1);
  EXPECT_EQ(a.backend, nullptr);
  EXPECT_EQ(a.reason.rfind(GetParam().reason, 0), 0u) << a.reason;
  EXPECT_TRUE(fs::exists(s.args_log)) << "the builder ran";
}

INSTANTIATE_TEST_SUITE_P(
    Builders, BiosModuleBuilders,
    ::testing::Values(
        BuilderCase{"published, then exit 2", "print('PSX_BIOS_MODULE_PUBLISHED')\nsys.exit(2)\n",
                    "bios_module_build.py exited 2 (see log above)"},
        BuilderCase{"success without a file", "print('PSX_BIOS_MODULE_PUBLISHED')\n",
                    "builder reported success but wrote no module"},
        BuilderCase{"killed by a signal", "import signal\nos.kill(os.getpid(), signal.SIGKILL)\n",
                    "bios_module_build.py exited -1 (see log above)"},
        BuilderCase{"a module that does not load", "open(out, 'w').write('not a library')\nos.chmod(out, 0o755)\n",
                    ""}));

TEST(BiosModuleBuild, NoToolchain) {
  Toolchain s(copying_builder());
  fs::remove(s.toolchain / "velkarion-bios");
  const fs::path bios = s.dir / "SCPH5500.BIN";
  write_image(bios, 524288, kScph5500);
  EXPECT_EQ(acquire(bios, s, 1).reason, "no overlay toolchain beside the executable (or no compiler)");
  EXPECT_EQ(acquire(bios, s, 0).reason, "not built yet");
}

// ---------------------------------------------------------------------------

std::string load_reason(const std::string& path) {
  char reason[512] = "untouched";
  EXPECT_EQ(psx_bios_module_load(path.c_str(), reason, sizeof reason), nullptr);
  return reason;
}

TEST(BiosModuleLoad, RefusesWhatIsNotAModule) {
  TempDir dir;
  EXPECT_EQ(load_reason((dir / "none.so").string()), "module file missing");
  disc_builder::write_text(dir / "text.so", "not a library");
  EXPECT_NE(load_reason((dir / "text.so").string()).find("text.so"), std::string::npos) << "the loader's own error";
  fs::copy_file(FIXTURE_BADHASH, dir / "bad.so");
  EXPECT_EQ(load_reason((dir / "bad.so").string()), "codegen hash 12345678 != host 0bea7895");
}

// A module others could have written is never opened: its constructor
// would run before any check.
TEST(BiosModuleLoad, RefusesModulesOthersCanWrite) {
  TempDir dir;
  const fs::path mark = dir / "opened";
  setenv("BIOS_FIXTURE_MARK", mark.c_str(), 1);
  fs::create_directories(dir / "shared");
  fs::copy_file(FIXTURE_CTOR, dir / "shared" / "m.so");
  chmod((dir / "shared").c_str(), 0755);
  chmod((dir / "shared" / "m.so").c_str(), 0775);
  EXPECT_EQ(load_reason((dir / "shared" / "m.so").string()),
            "module file or folder writable by others or owned by another user");
  chmod((dir / "shared" / "m.so").c_str(), 0755);
  chmod((dir / "shared").c_str(), 0777);
  EXPECT_EQ(load_reason((dir / "shared" / "m.so").string()),
            "module file or folder writable by others or owned by another user");
  EXPECT_FALSE(fs::exists(mark)) << "never opened";

  // The same library where only its owner can write is opened (and its
  // constructor runs).
  chmod((dir / "shared").c_str(), 0755);
  char reason[256] = "";
  EXPECT_NE(psx_bios_module_load((dir / "shared" / "m.so").c_str(), reason, sizeof reason), nullptr) << reason;
  EXPECT_TRUE(fs::exists(mark));
}

TEST(BiosModuleLoad, GroupWritableCachedModuleIsDeletedUnopened) {
  Toolchain s(copying_builder());
  const fs::path mark = s.dir / "opened";
  setenv("BIOS_FIXTURE_MARK", mark.c_str(), 1);
  const fs::path bios = s.dir / "SCPH5500.BIN";
  write_image(bios, 524288, kScph5500);
  fs::create_directories(fs::path(s.module_path()).parent_path());
  fs::copy_file(FIXTURE_CTOR, s.module_path());
  chmod(s.module_path().c_str(), 0664);
  const Acquired a = acquire(bios, s, 0);
  EXPECT_EQ(a.reason, "not built yet");
  EXPECT_FALSE(fs::exists(s.module_path()));
  EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
