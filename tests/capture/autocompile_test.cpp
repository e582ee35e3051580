// The background overlay compile: runs through small sh scripts, result
// lines, exit codes, backoff and the degraded state, limits, the status
// object, shutdown and the child's environment.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "interp/autocompile.h"
#include "interp/code_provider.h"
#include "interp/overlay_clock.h"
#include "tests/capture/capture_fixture.h"

namespace {

// Runs real child processes through the autocompile interface and reads the outcome back from its
// JSON status. A test writes a small shell script, configures it as the command, requests a run
// and polls until the run is over, then picks fields out of the status text. Backoff follows the
// fake clock, which tests must advance before asking again after a failure, while children,
// polling and the shutdown wait use real time. Some totals outlive a new configuration, so tests
// compare them before and after.
uint64_t g_now_ms = 1000;
uint64_t test_clock(void) { return g_now_ms; }

std::string status(void) {
  // The buffer is shared between calls, but the returned string is a copy, so an earlier status
  // stays valid after a later call.
  static char buf[16384];
  autocompile_status_json(buf, sizeof buf);
  return buf;
}

// Returns the raw JSON text of the first match: numbers as digits, strings with their quotes and
// escapes, so an idle state reads as "idle" including the quotes. An absent key gives a marker
// that equals no expected value.
std::string field(const std::string& json, const std::string& key) {
  const std::regex re("\"" + key + "\":(\"(?:[^\"\\\\]|\\\\.)*\"|-?[0-9]+)");
  std::smatch m;
  return std::regex_search(json, m, re) ? m[1].str() : std::string("<missing>");
}

class AutocompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    overlay_clock_set_source(test_clock);
    g_now_ms = 1000;
  }
  // A command running a script with the given body.
  std::string script(const std::string& body, const std::string& name = "run.sh") {
    const auto p = dir / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // sh opens it. A second call with the same name overwrites the first script.
    std::ofstream(p) << body;
    return "sh " + p.string();
  }
  // Starts a run and polls it to its end, as the host frame would.
  void run_once() {
    // A request is refused until the retry time, so after a failed run the caller has to move
    // g_now_ms first.
    ASSERT_EQ(autocompile_request(), 1);
    for (int i = 0; i < 30000 && autocompile_busy(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      autocompile_poll_main();
    }
    ASSERT_EQ(autocompile_busy(), 0);
  }
  disc_builder::TempDir dir;
};

}  // namespace

// Success needs both a complete result line and a zero exit code. Extra key=value fields and a CR
// before the newline are accepted; a stray word at the end or a missing newline is not. A run that
// prints ok=1 failed=0 but exits with 2 still counts as failed.
TEST_F(AutocompileTest, ResultLinesDecideSuccess) {
  const struct {
    const char* body;
    bool ok;
    int fail_total;
  } cases[] = {
      {"printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=2 elapsed_ms=1200\\n'", true, 0},
      {"printf 'noise\\r\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'", true, 0},
      {"printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=2 done\\n'", false, 0},
      {"printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=2'", false, 0},
      {"printf 'PSX_SHARD_RESULT ok=1 failed=1 skipped=0\\n'", false, 1},
      {"head -c 1024 /dev/zero | tr '\\\\0' x; echo; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", false, 0},
      {"printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'; exit 2", false, 0},
      {"echo nothing", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    autocompile_configure(script(c.body).c_str(), dir.path().c_str());
    g_now_ms += 1000000;  // past any retry time
    // The total carries on from case to case, so only its growth during this run is compared.
    const std::string before = field(status(), "shard_fail_total");
    run_once();
    const std::string s = status();
    EXPECT_EQ(field(s, "consecutive_fails") == "0", c.ok) << s;
    EXPECT_EQ(std::stoi(field(s, "shard_fail_total")) - std::stoi(before), c.fail_total);
  }
  // The unterminated line: the fallback still reads the counts.
  autocompile_configure(script("printf 'PSX_SHARD_RESULT ok=4 failed=0 skipped=1'").c_str(), nullptr);
  g_now_ms += 1000000;
  run_once();
  const std::string s = status();
  EXPECT_EQ(field(s, "shard_ok"), "4");
  EXPECT_EQ(field(s, "shard_result_seen"), "1");
  // Reading the counts does not turn the run into a success: without the final newline it is still
  // counted as a failure.
  EXPECT_NE(field(s, "consecutive_fails"), "0");
}

TEST_F(AutocompileTest, ExitCodesOfSignalsAndExits) {
  autocompile_configure(script("kill -9 $$").c_str(), nullptr);
  run_once();
  // A child killed by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(field(status(), "last_exit"), "137");
  // The killed run started a backoff. Its waits stop at 300,000 ms, so a jump of 1,000,000 passes
  // any of them.
  g_now_ms += 1000000;
  autocompile_configure(script("exit 3").c_str(), nullptr);
  run_once();
  EXPECT_EQ(field(status(), "last_exit"), "3");
}

TEST_F(AutocompileTest, FailuresBackOffAndWarnOnce) {
  autocompile_configure(script("echo broken; exit 1").c_str(), nullptr);
  std::vector<std::string> waits;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 10; ++i) {
    run_once();
    waits.push_back(field(status(), "retry_ms"));
    EXPECT_EQ(autocompile_request(), 0) << "refused before the retry time";
    // Advances by exactly the reported wait, so the next round also checks that a request is
    // accepted at the mark itself.
    g_now_ms += std::stoull(waits.back());
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // The wait doubles from 1,000 ms. The tenth would be 512,000 and is held at 300,000.
  EXPECT_EQ(waits, (std::vector<std::string>{"1000", "2000", "4000", "8000", "16000", "32000", "64000", "128000",
                                             "256000", "300000"}));
  size_t warnings = 0;
  for (size_t at = out.find("WARNING: overlay autocompile has failed"); at != std::string::npos;
       at = out.find("WARNING: overlay autocompile has failed", at + 1))
    ++warnings;
  // The warning comes with the third failure in a row, and the seven that follow add no further
  // one.
  EXPECT_EQ(warnings, 1u);
  EXPECT_NE(out.find("velkarion: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 1).\n"),
            std::string::npos);
  EXPECT_NE(out.find("  Last compiler output:\nbroken\n"), std::string::npos);
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  // Finding the text at position 0 with rfind makes this a prefix check, so the reason may
  // continue after it.
  EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile failed 3 consecutive runs (last exit 1)", 0), 0u);
  // A success clears the backoff but not the degraded reason.
  autocompile_configure(script("echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'").c_str(), nullptr);
  // No clock step is needed here, because the last round of the loop already moved past the final
  // wait.
  run_once();
  EXPECT_EQ(field(status(), "retry_ms"), "0");
  EXPECT_EQ(field(status(), "degraded"), "1");
}

TEST_F(AutocompileTest, CommandLengthLimit) {
  std::string ok = "true";
  // Padding with spaces keeps the command valid while setting its length to exactly the limit.
  ok.resize(8191, ' ');
  autocompile_configure(ok.c_str(), nullptr);
  EXPECT_EQ(autocompile_configured(), 1);
  std::string bad = ok + " ";
  testing::internal::CaptureStderr();
  autocompile_configure(bad.c_str(), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  // The refused command also displaces the valid one configured before it, so nothing is left to
  // run.
  EXPECT_EQ(autocompile_configured(), 0);
  EXPECT_EQ(autocompile_request(), 0);
  EXPECT_EQ(err.rfind("velkarion: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile "
                      "DISABLED.",
                      0),
            0u);
}

TEST_F(AutocompileTest, InterpreterCheckOnTheFirstWord) {
  const auto tool = dir / "my tool";
  std::ofstream(tool) << "#!/bin/sh\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  testing::internal::CaptureStdout();
  // The path contains a space, so the check has to take the quoted part as one word and drop the
  // quotes before it looks for the file.
  autocompile_configure(("'" + tool.string() + "' --x").c_str(), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("velkarion: overlay autocompile interpreter: " +
                                                        tool.string() + "\n"),
            std::string::npos);
  EXPECT_EQ(autocompile_degraded_reason(), nullptr);
  run_once();
  EXPECT_EQ(field(status(), "consecutive_fails"), "0");

  testing::internal::CaptureStdout();
  autocompile_configure("/nonexistent/python3 script.py", nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("velkarion: overlay autocompile interpreter "
                                                        "'/nonexistent/python3' is missing or not executable"),
            std::string::npos);
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  EXPECT_NE(std::string(autocompile_degraded_reason()).find("\"/nonexistent/python3\""), std::string::npos);
  run_once();  // still attempted
  // The check only marks the state as degraded. The shell still gets the command and answers 127,
  // its code for a command not found.
  EXPECT_EQ(field(status(), "last_exit"), "127");
}

TEST_F(AutocompileTest, StatusObjectKeysAndEscaping) {
  autocompile_configure(script("printf 'a\\tb\\r\\n\"q\"\\\\ \\303\\251\\001\\n'").c_str(), nullptr);
  const std::string idle = status();
  EXPECT_EQ(idle.rfind("{\"degraded\":0,\"degraded_reason\":\"\",\"configured\":1,\"state\":\"idle\",\"runs\":0,", 0),
            0u)
      << idle;
  EXPECT_EQ(field(idle, "last_exit"), "-1");
  run_once();
  const std::string s = status();
  EXPECT_EQ(field(s, "output_tail"), "\"a\\tb\\n\\\"q\\\"\\\\ \\u00c3\\u00a9\\u0001\\n\"");
  const char* keys[] = {"degraded", "degraded_reason", "configured", "state", "runs", "fails", "rescans",
                        "last_exit", "consecutive_fails", "retry_ms", "shard_ok", "shard_fail", "shard_skipped",
                        "shard_fail_total", "shard_result_seen", "publish_ready", "publish_ready_highwater",
                        "publish_preparing", "publish_prepare_count", "publish_prepare_fail",
                        "publish_prepare_retry", "publish_prepare_giveup", "publish_prepare_total_us",
                        "publish_prepare_max_us", "publish_prepare_last_us", "output_tail"};
  size_t at = 0;
  for (const char* k : keys) {
    // Each search begins where the previous key was found, so the keys must be present in this
    // order.
    const size_t next = s.find(std::string("\"") + k + "\":", at);
    ASSERT_NE(next, std::string::npos) << k;
    at = next;
  }
  // The script prints no result line, which makes the run a failure, and yet one rescan is
  // counted.
  EXPECT_EQ(field(s, "rescans"), "1");
  char tiny[16];
  // Output is cut to the buffer: 15 characters, with one byte of the 16 left for the terminator.
  EXPECT_EQ(autocompile_status_json(tiny, sizeof tiny), 15);
}

TEST_F(AutocompileTest, ShutdownKillsAChildThatIgnoresSigterm) {
  // exec replaces the outer shell, so the process being stopped is the one that holds the trap.
  autocompile_configure(("exec " + script("trap '' TERM; echo started; while :; do sleep 0.05; done")).c_str(),
                        nullptr);
  ASSERT_EQ(autocompile_request(), 1);
  // The script sets its trap before it prints, so seeing "started" ensures that SIGTERM will be
  // ignored. Otherwise the signal could arrive first and end the child early.
  for (int i = 0; i < 20000 && status().find("started") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto t0 = std::chrono::steady_clock::now();
  autocompile_shutdown();
  const auto waited = std::chrono::steady_clock::now() - t0;
  // Shutdown gives the child about three seconds before it kills it. This is measured on the
  // steady clock because the fake one does not move.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_EQ(field(status(), "last_exit"), "137");
  EXPECT_EQ(autocompile_busy(), 0);
}

TEST_F(AutocompileTest, ChildSeesItsVariablesAndWorkingDirectory) {
  autocompile_set_cache_paths("/cache/root", "/caps/overlay_captures.json");
  // The cat prints nothing between the last two bars, which shows that the child's standard input
  // is empty; an open one would leave the run hanging. The working directory is the second
  // argument of the configure call.
  autocompile_configure(script("echo \"$PSX_OVERLAY_CACHE_DIR|$PSX_OVERLAY_CAPTURES|$PSX_OVERLAY_LIVE_AUTOCOMPILE|"
                               "$PSX_OVERLAY_FLAVOR|$PSX_OVERLAY_ARCH_ABI|$(pwd)|$(cat)|\"")
                            .c_str(),
                        dir.path().c_str());
  run_once();
  EXPECT_NE(status().find("/cache/root|/caps/overlay_captures.json|1|0|linux-x64|" + dir.path().string() + "||"),
            std::string::npos)
      << status();
}

TEST_F(AutocompileTest, ArgumentVectorRunsWithoutAShell) {
  const auto tool = dir / "echo args";
  std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const std::string t = tool.string();
  const char* argv[] = {t.c_str(), "a b", "$HOME", "it's", nullptr};
  autocompile_configure_argv(argv, nullptr, nullptr);
  // The readable form of the command is quoted for a shell: an apostrophe closes the quotes, is
  // escaped and opens them again. The arguments themselves arrive untouched, so $HOME is not
  // expanded.
  EXPECT_EQ(std::string(autocompile_command()), "'" + t + "' 'a b' '$HOME' 'it'\\''s'");
  run_once();
  EXPECT_NE(status().find("[a b]\\n[$HOME]\\n[it's]\\n"), std::string::npos) << status();
}

TEST_F(AutocompileTest, ConfiguredCommandIsPrintedBeforeItsFirstRun) {
  const std::string cmd = script("true");
  autocompile_configure(cmd.c_str(), nullptr);
  // Capturing starts after the configure call, so only what the two runs print is compared. The
  // whole output must be one line, which shows that the second run does not repeat it.
  testing::internal::CaptureStdout();
  run_once();
  g_now_ms += 1000000;
  run_once();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "velkarion: overlay autocompile runs the configured command through /bin/sh: " + cmd + "\n");
}

TEST(CodeProvider, TheGccProviderServesEveryTier) {
  const CodeProvider* p = code_provider_active();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "gcc");
  EXPECT_EQ(p->request, autocompile_request);
  EXPECT_EQ(p->poll, autocompile_poll_main);
  // Asking for another provider by name leaves the active one in place, as the same pointer
  // afterwards shows.
  EXPECT_EQ(code_provider_init("tcc", 1), 3);
  EXPECT_EQ(code_provider_active(), p);
  EXPECT_EQ(code_provider_poll_active(), 1);
}
