// The overlay system's start-up in temporary folders: capture location with
// the environment files, history, toolchain discovery, the default command
// and the environment switches.
#include <sys/stat.h>

#include "core/psx_generated.h"
#include "interp/autocompile.h"
#include "interp/overlay_startup.h"
#include "tests/capture/capture_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the overlay start-up in a small folder tree and checks the paths, messages and command it
// settles on. The program sits in a/b/bin and the project in a folder beside a, so env files and
// toolchains can be placed at different heights above the program. Settings come from the real
// process environment, which SetUp clears first, because a variable set by one test would
// otherwise still be there in the next. Some tests ask for the capture path alone; the others call
// start and examine its output and the state it leaves.
const char* kVars[] = {"PSX_OVERLAY_CAPTURES",         "PSX_OVERLAY_CAPTURE_ROOT",   "PSX_OVERLAY_AUTOCOMPILE_CMD",
                       "PSX_OVERLAY_AUTOCOMPILE_OFF",  "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND"};

// The command is compared as one shell string, so each expected path is quoted by the same
// function that start-up's command has to agree with.
std::string q(const fs::path& p) { return autocompile_shell_quote(p.string()); }

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) ::unsetenv(v);
    top = dir.path() / "a";
    bin = top / "b" / "bin";
    project = dir.path() / "project";
    fs::create_directories(bin);
    fs::create_directories(project);
    // The modes are set explicitly because a loose umask could leave the folders writable by the
    // group, and such a folder ends the search for env files.
    for (const fs::path& p : {dir.path(), top, top / "b", bin, project}) ::chmod(p.c_str(), 0755);
    config.program_path = (bin / "velkarion").string();
    config.game_id = "SLES-00001";
    config.project_dir = project.string();
    config.config_path = (project / "game.toml").string();
  }
  // Returns standard output only. Tests that expect an error message capture standard error
  // themselves around this call.
  std::string start() {
    testing::internal::CaptureStdout();
    overlay_cache_startup(config);
    return testing::internal::GetCapturedStdout();
  }
  // An empty python3 file is enough for start-up to accept the folder as a toolchain. The tests
  // compare the command's text and do not request a compile.
  void make_toolchain(const fs::path& tc) {
    fs::create_directories(tc / "python" / "bin");
    std::ofstream(tc / "python" / "bin" / "python3") << "";
  }
  disc_builder::TempDir dir;
  fs::path top, bin, project;
  OverlayStartupConfig config;
};

}  // namespace

TEST_F(StartupTest, NoSettingsPutTheCaptureBesideTheProgram) {
  config.capture_history = true;
  const std::string out = start();
  EXPECT_EQ(std::string(overlay_capture_path()), (bin / "overlay_captures.json").string());
  EXPECT_EQ(std::string(overlay_capture_addendum_path()), (bin / "overlay_captures.addendum.jsonl").string());
  // This ending belongs to history without an immutable folder; HistoryFolderAndBlockList shows
  // the other one.
  EXPECT_NE(out.find("velkarion: additive overlay capture store = " + (bin / "overlay_captures.json").string() +
                     " (+ .d history)\n"),
            std::string::npos);
  EXPECT_EQ(overlay_capture_enabled(), 1);
  EXPECT_EQ(autocompile_configured(), 0) << "no toolchain, no command";
}

TEST_F(StartupTest, CapturePathSources) {
  ::setenv("PSX_OVERLAY_CAPTURES", "rel/caps.json", 1);
  // A relative file setting from the environment is resolved against the project folder, not the
  // program folder or the current one.
  EXPECT_EQ(overlay_startup_capture_path(project.string(), bin.string(), "G"), (project / "rel/caps.json").string());
  ::setenv("PSX_OVERLAY_CAPTURES", "", 1);
  ::setenv("PSX_OVERLAY_CAPTURE_ROOT", "/abs/root", 1);
  // The root variable names a folder, so the game id and the file name are added to it, while
  // PSX_OVERLAY_CAPTURES names the file itself.
  EXPECT_EQ(overlay_startup_capture_path(project.string(), bin.string(), "G"), "/abs/root/G/overlay_captures.json");
  ::unsetenv("PSX_OVERLAY_CAPTURE_ROOT");

  // An env file two folders above the program folder, relative to itself.
  std::ofstream(top / ".velkarion.env") << "# comment\nnot a setting\nOTHER=1\n  PSX_OVERLAY_CAPTURE_ROOT = caps  \n";
  ::chmod((top / ".velkarion.env").c_str(), 0644);
  // The comment, the line without an equals sign and the unrelated name are passed over, and the
  // blanks around name and value are trimmed. The relative value "caps" is resolved against the
  // folder of the env file, which is top.
  EXPECT_EQ(overlay_startup_capture_path(project.string(), bin.string(), "G"),
            (top / "caps" / "G" / "overlay_captures.json").string());

  // The project root's files come first; quotes are removed.
  std::ofstream(project / ".env") << "PSX_OVERLAY_CAPTURES='my caps.json'\n";
  ::chmod((project / ".env").c_str(), 0644);
  // The file in top is still there, so this also shows which of the two wins.
  EXPECT_EQ(overlay_startup_capture_path(project.string(), bin.string(), "G"), (project / "my caps.json").string());
  // Writing the file anew empties it but keeps the 0644 mode set before, so it is still accepted.
  std::ofstream(project / ".env") << "PSX_OVERLAY_CAPTURES=\"\n";
  EXPECT_EQ(overlay_startup_capture_path(project.string(), bin.string(), "G"), (project / "\"").string())
      << "one quote character stays";
}

TEST_F(StartupTest, EnvFilesOthersMayWriteAreIgnored) {
  std::ofstream(top / ".velkarion.env") << "PSX_OVERLAY_CAPTURE_ROOT=caps\n";
  ::chmod((top / ".velkarion.env").c_str(), 0644);
  // A group-writable folder on the way up stops the walk before it.
  ::chmod((top / "b").c_str(), 0775);
  // The file in top would be acceptable on its own. The walk goes upwards from bin and ends at the
  // group-writable b, so it never gets that far and the default beside the program is used.
  EXPECT_EQ(overlay_startup_capture_path(project.string(), bin.string(), "G"),
            (bin / "overlay_captures.json").string());
  ::chmod((top / "b").c_str(), 0755);
  // So does a world-writable env file.
  std::ofstream(top / "b" / ".velkarion.env") << "PSX_OVERLAY_CAPTURES=/elsewhere.json\n";
  ::chmod((top / "b" / ".velkarion.env").c_str(), 0666);
  // The rejected file ends the walk instead of being passed over: otherwise the valid setting one
  // folder higher, in top, would have been found.
  EXPECT_EQ(overlay_startup_capture_path(project.string(), bin.string(), "G"),
            (bin / "overlay_captures.json").string());
  ::chmod((top / "b" / ".velkarion.env").c_str(), 0644);
  // With the mode corrected the same file counts, and being nearer to the program it is taken
  // before the one in top.
  EXPECT_EQ(overlay_startup_capture_path(project.string(), bin.string(), "G"), "/elsewhere.json");
  // A group-writable file in the project root is skipped.
  std::ofstream(project / ".velkarion.env") << "PSX_OVERLAY_CAPTURES=/project.json\n";
  ::chmod((project / ".velkarion.env").c_str(), 0664);
  // A rejected file in the project folder does not end the search, unlike one met on the walk, so
  // the setting in b is still found.
  EXPECT_EQ(overlay_startup_capture_path(project.string(), bin.string(), "G"), "/elsewhere.json");
}

TEST_F(StartupTest, UnusableCaptureFolderFallsBackToTheProgramFolder) {
  // A regular file can't contain folders, so creating plain/sub must fail whatever rights the user
  // running the test has.
  std::ofstream(project / "plain") << "x";
  ::setenv("PSX_OVERLAY_CAPTURES", "plain/sub/c.json", 1);
  testing::internal::CaptureStderr();
  start();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("velkarion: cannot create overlay capture store " +
                                                        (project / "plain" / "sub").string() + ": "),
            std::string::npos);
  EXPECT_EQ(std::string(overlay_capture_path()), (bin / "overlay_captures.json").string());
}

TEST_F(StartupTest, OverLongCapturePathFallsBack) {
  // Four names of 200 characters with their separators add 804 bytes, past the limit of 767. Each
  // name stays below the usual 255 bytes, so it is the length of the whole path that fails and not
  // a single name.
  const fs::path deep = project / std::string(200, 'd') / std::string(200, 'e') / std::string(200, 'f') /
                        std::string(200, 'g');
  ::setenv("PSX_OVERLAY_CAPTURES", (deep / "c.json").c_str(), 1);
  testing::internal::CaptureStderr();
  start();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("overlay capture path is too long"), std::string::npos);
  EXPECT_EQ(std::string(overlay_capture_path()), (bin / "overlay_captures.json").string());
}

// The backend is left at its default, which selects the gcc tier. Without a compiler.txt the
// command names no compiler path, and gcc is taken from PATH.
TEST_F(StartupTest, DefaultCommandForGccWithoutCompilerFile) {
  make_toolchain(bin / "overlay_toolchain");
  const std::string out = start();
  const fs::path tc = bin / "overlay_toolchain";
  // The whole command is compared, so the order of the options counts as well. The --cps part
  // follows a global, which is read here rather than assumed.
  const std::string expected = q(tc / "python/bin/python3") + " " + q(tc / "compile_overlays.py") + " --captures " +
                               q(bin / "overlay_captures.json") + " --game-toml " + q(project / "game.toml") +
                               " --recompiler " + q(tc / "velkarion-game") + " --runtime-include " +
                               q(tc / "include") + " --project-root " + q(tc) + " --out-dir " + q(bin / "cache") +
                               (g_psx_cps_mode ? " --cps" : "") + " --compiler gcc";
  EXPECT_EQ(std::string(autocompile_command()), expected);
  EXPECT_NE(out.find("velkarion: gcc tier using bundled toolchain (" + tc.string() + ") with gcc from PATH\n"),
            std::string::npos);
  EXPECT_NE(out.find("velkarion: overlay autocompile enabled (gcc); cache=" + (bin / "cache").string() +
                     "; captures=" + (bin / "overlay_captures.json").string() + "\n"),
            std::string::npos);
  // Having a compile command also switches auto-capture on. Null is passed for the two values not
  // needed.
  int enabled = 0;
  overlay_autocapture_get_status(&enabled, nullptr, nullptr);
  EXPECT_EQ(enabled, 1);
}

TEST_F(StartupTest, DefaultCommandForGccWithCompilerFile) {
  const fs::path tc = bin / "overlay_toolchain";
  make_toolchain(tc);
  // The trailing blanks and the CR LF line end must not reach the command.
  std::ofstream(tc / "compiler.txt") << "/bin/sh  \r\n";
  const std::string out = start();
  const std::string cmd = autocompile_command();
  // The expected tail is 31 characters long; a change to the text has to change this number too.
  EXPECT_EQ(cmd.substr(cmd.size() - 31), " --compiler gcc --gcc '/bin/sh'");
  EXPECT_NE(out.find("with /bin/sh\n"), std::string::npos);
}

TEST_F(StartupTest, DefaultCommandForTccAndTheToolchainTwoUp) {
  // This is two folders above the program folder, the other place where start-up looks for a
  // toolchain.
  const fs::path tc = top / "overlay_toolchain";
  make_toolchain(tc);
  config.backend = "tcc";
  const std::string out = start();
  const std::string cmd = autocompile_command();
  // A path built by stepping up from bin would contain "..", so its absence shows that the path
  // was normalised.
  EXPECT_EQ(cmd.find(".."), std::string::npos) << cmd;
  EXPECT_EQ(cmd.rfind(q(tc / "python/bin/python3"), 0), 0u) << cmd;
  EXPECT_EQ(cmd.substr(cmd.size() - (" --compiler tcc --tcc " + q(tc / "tcc/tcc")).size()),
            " --compiler tcc --tcc " + q(tc / "tcc/tcc"));
  EXPECT_NE(out.find("velkarion: tcc tier using bundled toolchain (" + tc.string() + ")\n"), std::string::npos);
}

TEST_F(StartupTest, TccWithoutToolchainHasNoCommand) {
  config.backend = "tcc";
  const std::string out = start();
  EXPECT_EQ(autocompile_configured(), 0);
  // The message names the place beside the program, although the folder two levels up would have
  // been accepted too.
  EXPECT_NE(out.find("velkarion: tcc tier active but no bundled toolchain at " +
                     (bin / "overlay_toolchain").string() + " (overlay gaps -> interpreter)\n"),
            std::string::npos);
}

TEST_F(StartupTest, EnvironmentSwitches) {
  // With a toolchain in place a default command would be available, so the test shows that the
  // environment's command replaces it, taken over word for word.
  make_toolchain(bin / "overlay_toolchain");
  ::setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "0", 1);
  ::setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "echo from-env", 1);
  const std::string out = start();
  EXPECT_EQ(autocompile_configured(), 1) << "a value beginning with 0 keeps autocompile on";
  EXPECT_EQ(std::string(autocompile_command()), "echo from-env");
  EXPECT_NE(out.find("velkarion: overlay autocompile command overridden by environment\n"), std::string::npos);
}

TEST_F(StartupTest, AutocompileOffByEnvironment) {
  // The toolchain is there, so the switch is the only reason left for having no command.
  make_toolchain(bin / "overlay_toolchain");
  ::setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
  const std::string out = start();
  EXPECT_EQ(autocompile_configured(), 0);
  EXPECT_NE(out.find("velkarion: overlay autocompile disabled by environment\n"), std::string::npos);
}

TEST_F(StartupTest, HistoryFolderAndBlockList) {
  config.capture_history = true;
  config.capture_persist_dir = "history/imm";
  config.native_block = {0x80100000u, 0x80100100u};
  const std::string out = start();
  // The relative folder is resolved against the project and created with its parents. That matters
  // because a commit does not create a missing immutable folder and would fall back to the other
  // history format.
  EXPECT_TRUE(fs::is_directory(project / "history" / "imm"));
  EXPECT_NE(out.find("; immutable dir=" + (project / "history/imm").string() + ")\n"), std::string::npos);
  EXPECT_NE(out.find("velkarion: overlay native blocklist seeded with 2 entries\n"), std::string::npos);
}
