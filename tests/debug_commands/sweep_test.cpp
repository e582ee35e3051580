// Every name of the command table asked with an empty request in a
// temporary working directory: each reply's non-empty lines joined form one
// JSON object beginning with its id and ok, no command is left
// unimplemented, synth_recurse answers nothing, quit ends the process (in a
// child), and ping also answers as a bare line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "core/interrupts.h"
#include "core/memory.h"
#include "diag/debug_server_internal.h"
#include "gpu/gpu.h"
#include "tests/support/disc_builder.h"
#include "tests/support/work_dir.h"

namespace {

// A small strict JSON reader: true when text is exactly one JSON value.
class Json {
 public:
  // Keeps only a reference to the text, so the string has to outlive the reader; in the tests the
  // temporary made from a literal lives until whole() has returned.
  explicit Json(const std::string& text) : s_(text) {}
  // Succeeds only when one value uses up the text apart from white space around it. The final
  // comparison is what turns down {"a":1}{, whose first value is fine by itself. The position is
  // not rewound, so a reader serves one call.
  bool whole() {
    ws();
    if (!value()) return false;
    ws();
    return i_ == s_.size();
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  // Near the end of the text compare() sees fewer than n characters and reports a difference, so a
  // cut-off word such as "tru" fails without reading past the end.
  bool lit(const char* w) {
    const size_t n = std::strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  // Expects the opening quote at the current position and leaves the position just after the
  // closing one. Running out of text first is a failure.
  bool str() {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    for (++i_; i_ < s_.size(); ++i_) {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // A raw control character is not allowed inside a JSON string; this catches a handler that
      // copies a tab or line feed into its reply unescaped.
      if (c < 0x20) return false;
      // The escaped character is consumed here, so the quote in a\"b does not end the string.
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
          }
        } else if (std::strchr("\"\\/bfnrt", e) == nullptr) {
          return false;
        }
      }
    }
    return false;
  }
  // Takes an optional minus, digits, then an optional fraction and exponent, each needing a digit
  // of its own: -2.5e3 passes, while "1." and "1e" fail.
  bool num() {
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    return i_ > start;
  }
  // Picks the reader by the first character and calls itself for members and elements, so nesting
  // depth becomes call depth.
  bool value() {
    ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      ws();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        ws();
        if (!str()) return false;
        ws();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        if (!value()) return false;
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          // Back at the top a quoted key is required, which is why {"a":1,} fails: the closing
          // brace is not a quote.
          continue;
        }
        return i_ < s_.size() && s_[i_++] == '}';
      }
    }
    if (c == '[') {
      ++i_;
      ws();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        // In [1,,2] the second comma arrives here as a value, falls through to num() and is
        // refused.
        if (!value()) return false;
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        return i_ < s_.size() && s_[i_++] == ']';
      }
    }
    if (c == '"') return str();
    if (c == 't') return lit("true");
    if (c == 'f') return lit("false");
    if (c == 'n') return lit("null");
    return num();
  }
  const std::string& s_;
  size_t i_ = 0;
};

// The reply's non-empty lines joined without their line feeds.
std::string joined(const std::string& reply) {
  std::string out;
  size_t at = 0;
  while (at < reply.size()) {
    size_t nl = reply.find('\n', at);
    // A last line without a line feed runs to the end of the text; the next start then lies past
    // the end and the loop stops.
    if (nl == std::string::npos) nl = reply.size();
    out += reply.substr(at, nl - at);
    at = nl + 1;
  }
  return out;
}

TEST(Sweep, JsonValidatorRejectsBrokenText) {
  for (const char* good : {"{\"a\":[1,-2.5e3,\"x\\u0009\"],\"b\":{},\"c\":null}", "[]", "{\"q\":\"a\\\"b\"}"}) {
    EXPECT_TRUE(Json(good).whole()) << good;
  }
  for (const char* bad : {"{\"a\":1,}", "{\"a\":\"b\"c\"}", "{\"a\":1}{", "{\"a\":\"\t\"}", "{a:1}", "[1,,2]"}) {
    EXPECT_FALSE(Json(bad).whole()) << bad;
  }
}

TEST(Sweep, EveryCommandAnswersOneJsonObject) {
  work_dir::ScopedWorkDir dir;
  disc_builder::write_file(dir.path() / "bios.bin", disc_builder::Bytes(524288, 0));
  // Static, so the address handed to the memory layer stays valid after this test returns.
  static uint32_t sr = 0;
  memory_set_sr_ptr(&sr);
  memory_init((dir.path() / "bios.bin").c_str());
  gpu_init();
  interrupts_init();

  size_t count = 0;
  const DebugCommand* table = debug_command_table(&count);
  ASSERT_EQ(count, 355u);
  for (size_t i = 0; i < count; ++i) {
    const std::string name = table[i].name;
    EXPECT_NE(table[i].handler, nullptr) << name;
    // Run here, quit would end the whole test program; it has its own test in a child process.
    if (name == "quit") continue;
    // A different id for each row, 1000 for the first and 1354 for the last, ties each reply to
    // its own request.
    const int id = int(1000 + i);
    const std::string reply =
        debug_server_run_request(("{\"cmd\":\"" + name + "\",\"id\":" + std::to_string(id) + "}").c_str());
    if (name == "synth_recurse") {
      EXPECT_EQ(reply, "") << name;
      continue;
    }
    const std::string text = joined(reply);
    // The prefix stops before the value of ok: many commands need arguments and may refuse an
    // empty request, as long as the refusal is well formed.
    EXPECT_EQ(text.rfind("{\"id\":" + std::to_string(id) + ",\"ok\":", 0), 0u) << name << ": " << text.substr(0, 300);
    EXPECT_TRUE(Json(text).whole()) << name << ": " << text.substr(0, 2000);
    EXPECT_EQ(text.find("not implemented"), std::string::npos) << name;
  }
  EXPECT_EQ(debug_server_run_request("ping").rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u);
}

TEST(Sweep, QuitEndsTheProcessInAChild) {
  work_dir::ScopedWorkDir dir;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    debug_server_run_request(R"({"cmd":"quit","id":7})");
    // The status 99 tells a quit that returned from one that exited with 0, and _exit keeps the
    // child from running the parent's cleanup of the directory.
    _exit(99);  // not reached: quit exits
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status has a meaning only after a normal exit, so death by a signal has to be ruled
  // out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
