// Child processes, environments and property sets of the SDL adapter, with
// real children (/bin/sh and sleep).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_launcher.h"
#include "tests/support/disc_builder.h"

namespace {

using disc_builder::TempDir;
namespace fs = std::filesystem;

// Describes one child for spawn(). Whatever keeps its default here is not set as a property, so
// the adapter's own default applies and can be tested.
struct Spawn {
  std::vector<std::string> args;
  // Borrowed: spawn() only passes the pointer on, and the test that created the environment
  // destroys it.
  sdl::Environment* env = nullptr;
  std::string cwd;
  int64_t io[3] = {-1, -1, -1};  // -1: not set
  bool background = false;
};

// Turns the description into a property set and starts the child. The result may be null when the
// start is refused; otherwise the caller owns it and has to call DestroyProcess.
sdl::Process* spawn(const Spawn& s) {
  std::vector<const char*> argv;
  // The pointers lead into s.args and nothing is copied, so s must not change until the process
  // has been created.
  for (const std::string& a : s.args) argv.push_back(a.c_str());
  // The array has no length of its own; the null pointer marks its end. It must be added before
  // data() is taken, since growing the vector can move it.
  argv.push_back(nullptr);
  const sdl::PropertiesID props = sdl::CreateProperties();
  sdl::SetPointerProperty(props, sdl::PROP_PROCESS_CREATE_ARGS_POINTER, argv.data());
  if (s.env) sdl::SetPointerProperty(props, sdl::PROP_PROCESS_CREATE_ENVIRONMENT_POINTER, s.env);
  if (!s.cwd.empty()) sdl::SetStringProperty(props, sdl::PROP_PROCESS_CREATE_WORKING_DIRECTORY_STRING, s.cwd.c_str());
  const char* names[3] = {sdl::PROP_PROCESS_CREATE_STDIN_NUMBER, sdl::PROP_PROCESS_CREATE_STDOUT_NUMBER,
                          sdl::PROP_PROCESS_CREATE_STDERR_NUMBER};
  for (int i = 0; i < 3; ++i)
    if (s.io[i] >= 0) sdl::SetNumberProperty(props, names[i], s.io[i]);
  if (s.background) sdl::SetBooleanProperty(props, sdl::PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN, true);
  sdl::Process* p = sdl::CreateProcessWithProperties(props);
  // Done whether or not the start succeeded; the set is needed only during the creation.
  sdl::DestroyProperties(props);
  return p;
}

// Runs a shell script (never through a shell of ours: /bin/sh is the
// program and the script one argument) and waits for its exit code.
int run_sh(const std::string& script, std::vector<std::string> extra = {}, Spawn base = {}) {
  // After -c and the script, "sh" becomes $0, so the first extra argument is $1. Arguments given
  // in base are replaced.
  base.args = {"/bin/sh", "-c", script, "sh"};
  for (auto& e : extra) base.args.push_back(e);
  sdl::Process* p = spawn(base);
  // 1000 lies outside the exit codes a process can return, 0 to 255, so a failed start cannot be
  // taken for a result of the script.
  if (p == nullptr) return 1000;
  int code = 1000;
  EXPECT_TRUE(sdl::WaitProcess(p, true, &code));
  sdl::DestroyProcess(p);
  return code;
}

// Splits a file into lines. A newline at the end adds no empty line: "a\nb\n" gives "a" at 0, "b"
// at 2, and then s is 4, the size, and the loop ends. Empty lines in the middle are kept, and a
// last line without a newline counts.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  const std::string t = kr::read_text(p);
  size_t s = 0;
  while (s < t.size()) {
    size_t e = t.find('\n', s);
    if (e == std::string::npos) e = t.size();
    out.push_back(t.substr(s, e - s));
    s = e + 1;
  }
  return out;
}

TEST(SdlProcess, ArgumentsReachTheChildVerbatim) {
  TempDir dir;
  const fs::path out = dir / "argv.txt";
  // A shell would change or act on most of these: split at blanks, expand, run a command. The
  // third would create the file "pwned", whose absence is checked at the end.
  const std::vector<std::string> args = {"two words", "\"quoted\"", "a;touch " + (dir / "pwned").string(),
                                         "$HOME",     "*",          "back\\slash",
                                         "",          "`id`",       "line\nbreak"};
  std::vector<std::string> extra = {out.string()};
  for (auto& a : args) extra.push_back(a);
  // The script takes the output path from $1, shifts it away and prints each remaining argument
  // with a "|" after it. The mark makes the empty argument and the one with a line break visible
  // in the result.
  EXPECT_EQ(run_sh("f=$1; shift; for a in \"$@\"; do printf '%s|' \"$a\"; done > \"$f\"", extra), 0);
  std::string want;
  for (auto& a : args) want += a + "|";
  EXPECT_EQ(kr::read_text(out), want);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(SdlProcess, EnvironmentCopySetAndUnset) {
  TempDir dir;
  ::setenv("VELK_PROC_TEST_KEEP", "kept", 1);
  ::setenv("VELK_PROC_TEST_DROP", "dropped", 1);
  // true starts from a copy of this process's variables, which is why the two set just above must
  // exist before this call.
  sdl::Environment* env = sdl::CreateEnvironment(true);
  ASSERT_NE(env, nullptr);
  EXPECT_STREQ(sdl::GetEnvironmentVariable(env, "VELK_PROC_TEST_KEEP"), "kept");
  EXPECT_TRUE(sdl::SetEnvironmentVariable(env, "VELK_PROC_TEST_NEW", "a b;c", true));
  // With overwrite false, an existing variable stays as it is and the call still reports success.
  EXPECT_TRUE(sdl::SetEnvironmentVariable(env, "VELK_PROC_TEST_KEEP", "not taken", false));
  EXPECT_STREQ(sdl::GetEnvironmentVariable(env, "VELK_PROC_TEST_KEEP"), "kept");
  EXPECT_TRUE(sdl::UnsetEnvironmentVariable(env, "VELK_PROC_TEST_DROP"));
  EXPECT_EQ(sdl::GetEnvironmentVariable(env, "VELK_PROC_TEST_DROP"), nullptr);
  // A name that is empty or contains "=" is refused, because the child receives "NAME=value"
  // strings and could not tell where the name ends.
  EXPECT_FALSE(sdl::SetEnvironmentVariable(env, "A=B", "x", true));
  EXPECT_FALSE(sdl::SetEnvironmentVariable(env, "", "x", true));

  Spawn s;
  s.env = env;
  const fs::path out = dir / "env.txt";
  EXPECT_EQ(run_sh("env > \"$1\"", {out.string()}, s), 0);
  const std::vector<std::string> got = lines_of(out);
  auto has = [&](const std::string& l) { return std::find(got.begin(), got.end(), l) != got.end(); };
  EXPECT_TRUE(has("VELK_PROC_TEST_KEEP=kept"));
  EXPECT_TRUE(has("VELK_PROC_TEST_NEW=a b;c"));
  for (const std::string& l : got) EXPECT_NE(l.rfind("VELK_PROC_TEST_DROP=", 0), 0u) << l;
  // The process's own environment is untouched.
  EXPECT_STREQ(::getenv("VELK_PROC_TEST_DROP"), "dropped");

  char** vars = sdl::GetEnvironmentVariables(env);
  ASSERT_NE(vars, nullptr);
  size_t n = 0;
  bool seen = false;
  // The list ends with a null pointer, so the loop both counts the entries and looks for the new
  // one.
  for (; vars[n] != nullptr; ++n) seen |= std::string(vars[n]) == "VELK_PROC_TEST_NEW=a b;c";
  EXPECT_TRUE(seen);
  EXPECT_GT(n, 2u);
  // One call frees the whole list, strings included.
  sdl::free(vars);
  sdl::DestroyEnvironment(env);

  // An empty environment gives the child exactly what was set.
  sdl::Environment* empty = sdl::CreateEnvironment(false);
  sdl::SetEnvironmentVariable(empty, "ONLY", "1", true);
  Spawn e;
  e.env = empty;
  e.args = {"/usr/bin/env"};
  const fs::path out2 = dir / "env2.txt";
  EXPECT_EQ(run_sh("/usr/bin/env > \"$1\"", {out2.string()}, e), 0);
  const std::vector<std::string> only = lines_of(out2);
  // The list is not compared as a whole, because the shell may add variables of its own, such as
  // PWD. That HOME is missing shows that nothing was inherited.
  EXPECT_NE(std::find(only.begin(), only.end(), "ONLY=1"), only.end());
  EXPECT_EQ(std::find_if(only.begin(), only.end(), [](const std::string& l) { return l.rfind("HOME=", 0) == 0; }),
            only.end());
  sdl::DestroyEnvironment(empty);
}

TEST(SdlProcess, WorkingFolderAndStandardStreams) {
  TempDir dir;
  Spawn s;
  s.cwd = dir.path().string();
  // The relative file name tests the working folder too. -P prints the path with links resolved,
  // which is why it is compared with the canonical path.
  EXPECT_EQ(run_sh("pwd -P > here.txt", {}, s), 0);
  EXPECT_EQ(kr::read_text(dir / "here.txt"), fs::canonical(dir.path()).string() + "\n");

  // Streams: null, or this process's own.
  const fs::path out = dir / "fds.txt";
  // The links are read into variables first, before the output is redirected to the file. $$ names
  // the main shell; /proc/self would be the readlink process, whose output is the pipe of the
  // substitution.
  const std::string script =
      "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
      "printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$1\"";
  Spawn null_io;
  for (auto& v : null_io.io) v = sdl::PROCESS_STDIO_NULL;
  EXPECT_EQ(run_sh(script, {out.string()}, null_io), 0);
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));

  Spawn inherit;
  // Only output and error are set. Input stays at -1, to show what an unset stream becomes.
  inherit.io[1] = inherit.io[2] = sdl::PROCESS_STDIO_INHERITED;
  EXPECT_EQ(run_sh(script, {out.string()}, inherit), 0);
  const std::vector<std::string> got = lines_of(out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "/dev/null");  // stdin is null unless asked for
  EXPECT_EQ(got[1], fs::read_symlink("/proc/self/fd/1").string());
  EXPECT_EQ(got[2], fs::read_symlink("/proc/self/fd/2").string());
}

TEST(SdlProcess, ExitCodesSignalsAndBackground) {
  EXPECT_EQ(run_sh("exit 3"), 3);
  EXPECT_EQ(run_sh("exit 0"), 0);
  // A child ended by a signal reports the signal's negative number, so it cannot be confused with
  // an exit code.
  EXPECT_EQ(run_sh("kill -TERM $$"), -SIGTERM);

  Spawn s;
  s.args = {"sleep", "30"};  // found on PATH
  // Force means SIGKILL, 9, which a program cannot ignore; without it the child gets SIGTERM, 15.
  for (bool force : {true, false}) {
    sdl::Process* p = spawn(s);
    ASSERT_NE(p, nullptr);
    int code = 1000;
    EXPECT_FALSE(sdl::WaitProcess(p, false, &code));
    // A wait that does not block and finds the child running returns false and leaves the code
    // untouched.
    EXPECT_EQ(code, 1000);
    EXPECT_GT(sdl::GetNumberProperty(sdl::GetProcessProperties(p), sdl::PROP_PROCESS_PID_NUMBER, 0), 0);
    EXPECT_TRUE(sdl::KillProcess(p, force));
    EXPECT_TRUE(sdl::WaitProcess(p, true, &code));
    EXPECT_EQ(code, force ? -9 : -15);
    // Once the child has been waited for, its process number may belong to another process, so no
    // signal may be sent any more.
    EXPECT_FALSE(sdl::KillProcess(p, true));  // already waited for
    EXPECT_TRUE(sdl::WaitProcess(p, false, &code));  // the result stays
    EXPECT_EQ(code, force ? -9 : -15);
    sdl::DestroyProcess(p);
  }

  // A background child reports 0 whatever its status, runs in a session of
  // its own and has no streams of ours.
  TempDir dir;
  Spawn b;
  b.background = true;
  b.args = {"/bin/sh", "-c",
            "s=$(cut -d' ' -f6 /proc/$$/stat); b=$(readlink /proc/$$/fd/1); printf '%s\\n' $s \"$b\" > \"$1\"; exit 3",
            "sh", (dir / "sid.txt").string()};
  sdl::Process* p = spawn(b);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(sdl::GetBooleanProperty(sdl::GetProcessProperties(p), sdl::PROP_PROCESS_BACKGROUND_BOOLEAN, false));
  // Taken while the process object exists; the comparison comes after it is destroyed.
  const int64_t pid = sdl::GetNumberProperty(sdl::GetProcessProperties(p), sdl::PROP_PROCESS_PID_NUMBER, 0);
  int code = 1000;
  EXPECT_TRUE(sdl::WaitProcess(p, true, &code));
  EXPECT_EQ(code, 0);
  sdl::DestroyProcess(p);
  const std::vector<std::string> got = lines_of(dir / "sid.txt");
  ASSERT_EQ(got.size(), 2u);
  // A process whose session id equals its own number is the leader of that session, so the child
  // is detached from the test's session.
  EXPECT_EQ(kr::trim(got[0]), std::to_string(pid));
  EXPECT_EQ(got[1], "/dev/null");
}

TEST(SdlProcess, KillFromAnotherThreadWhileWaiting) {
  Spawn s;
  s.args = {"sleep", "30"};
  sdl::Process* p = spawn(s);
  ASSERT_NE(p, nullptr);
  int code = 1000;
  // The lambda uses p and code by reference, so both must stay untouched by this thread until the
  // join, apart from the kill.
  std::thread waiter([&] { EXPECT_TRUE(sdl::WaitProcess(p, true, &code)); });
  // Gives the other thread time to enter the blocking wait, so that the kill meets a wait already
  // under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(sdl::KillProcess(p, true));
  waiter.join();
  // Read only after the join, which makes the other thread's write visible here.
  EXPECT_EQ(code, -9);
  sdl::DestroyProcess(p);
}

TEST(SdlProcess, RefusalsSayWhy) {
  TempDir dir;
  struct Case {
    const char* what;
    Spawn spawn;
  };
  Spawn missing;
  missing.args = {(dir / "no-such-program").string()};
  Spawn bad_cwd;
  bad_cwd.args = {"/bin/true"};
  bad_cwd.cwd = (dir / "no-such-folder").string();
  Spawn app_io;
  // The program itself exists in this row and the next two, so the refusal can come only from the
  // folder or stream option.
  app_io.args = {"/bin/true"};
  app_io.io[0] = sdl::PROCESS_STDIO_APP;  // an input stream from the launcher
  Spawn bad_io;
  bad_io.args = {"/bin/true"};
  bad_io.io[0] = 7;
  // Its empty args select the separate call in the loop below.
  Spawn no_args;
  const Case cases[] = {{"missing program", missing}, {"missing working folder", bad_cwd},
                        {"input stream from the app", app_io}, {"unknown stdio option", bad_io},
                        {"no arguments", no_args}};
  for (const Case& c : cases) {
    // The row without arguments bypasses spawn(), which would set an argument array holding only
    // the null pointer. Here the property is missing altogether.
    sdl::Process* p = c.spawn.args.empty() ? sdl::CreateProcessWithProperties(sdl::CreateProperties()) : spawn(c.spawn);
    EXPECT_EQ(p, nullptr) << c.what;
    EXPECT_STRNE(sdl::GetError(), "") << c.what;
  }
  int code = 0;
  // Null handles are accepted by all three calls: waiting and killing report false, destroying
  // does nothing. Callers can pass on a failed start without a check.
  EXPECT_FALSE(sdl::WaitProcess(nullptr, true, &code));
  EXPECT_FALSE(sdl::KillProcess(nullptr, false));
  sdl::DestroyProcess(nullptr);
}

TEST(SdlProperties, KindsDefaultsAndRemoval) {
  const sdl::PropertiesID props = sdl::CreateProperties();
  ASSERT_NE(props, 0u);
  int x = 0;
  // The set keeps the address and not the value, so x has to outlive its use here.
  EXPECT_TRUE(sdl::SetPointerProperty(props, "p", &x));
  EXPECT_TRUE(sdl::SetStringProperty(props, "s", "text"));
  EXPECT_TRUE(sdl::SetNumberProperty(props, "n", -5));
  EXPECT_TRUE(sdl::SetBooleanProperty(props, "b", true));
  EXPECT_EQ(sdl::GetPointerProperty(props, "p", nullptr), &x);
  EXPECT_STREQ(sdl::GetStringProperty(props, "s", "d"), "text");
  EXPECT_EQ(sdl::GetNumberProperty(props, "n", 0), -5);
  EXPECT_TRUE(sdl::GetBooleanProperty(props, "b", false));
  // Another kind, a missing name or a removed value give the default.
  EXPECT_EQ(sdl::GetNumberProperty(props, "s", 9), 9);
  EXPECT_STREQ(sdl::GetStringProperty(props, "missing", "d"), "d");
  // A null value removes the property, and that counts as success.
  EXPECT_TRUE(sdl::SetStringProperty(props, "s", nullptr));
  EXPECT_STREQ(sdl::GetStringProperty(props, "s", "d"), "d");
  EXPECT_FALSE(sdl::SetNumberProperty(props, "", 1));
  sdl::DestroyProperties(props);
  // The id stays a plain number after the set is destroyed: setting fails and getting gives the
  // default, 4 and not the -5 stored earlier.
  EXPECT_FALSE(sdl::SetNumberProperty(props, "n", 1));
  EXPECT_EQ(sdl::GetNumberProperty(props, "n", 4), 4);
  // A new set does not get the id just released, so an old id kept by mistake does not reach the
  // next set.
  EXPECT_NE(sdl::CreateProperties(), props);
}

}  // namespace
