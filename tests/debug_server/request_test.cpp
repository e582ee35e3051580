// The request side of the debug protocol: framing, field readers, escaping,
// the path check, the command table and the dispatch with its fixed
// replies, and the reply buffer's limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"

namespace {

struct StrCase {
  const char* request;
  const char* key;
  const char* want;  // null: absent
};

TEST(DebugRequestReaders, JsonGetStr) {
  const StrCase cases[] = {
      {R"({"n":2147483648})", "n", "0x80000000"},
      {R"({"n":"123"})", "n", "123"},
      {R"({"n":-5})", "n", "-5"},
      {R"({"n":,"m":1})", "n", ""},
      {R"({"n": 42 })", "n", "0x2A"},
      {R"({"path":"a b.png","x":1})", "path", "a b.png"},
      {R"({"m":1})", "n", nullptr},
      {R"({"n":"unterminated)", "n", "unterminated"},
      // A key only counts in key position: the quoted word as a value is not it.
      {R"({"cmd":"n","n":"real"})", "n", "real"},
      {R"({"cmd":"n"})", "n", nullptr},
      {R"({"a":["n"],"b":1})", "n", nullptr},
  };
  for (const StrCase& c : cases) {
    char out[64];
    const char* got = json_get_str(c.request, c.key, out, sizeof out);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.request;
    } else {
      ASSERT_NE(got, nullptr) << c.request;
      EXPECT_STREQ(got, c.want) << c.request;
    }
  }
  // The output is bounded.
  char small[4];
  EXPECT_STREQ(json_get_str(R"({"n":"abcdefgh"})", "n", small, sizeof small), "abc");
}

TEST(DebugRequestReaders, IdAndIntegerRule) {
  const struct {
    const char* request;
    int want;
  } ids[] = {
      {R"({"id":7})", 7},       {R"({"id":"0x10"})", 16}, {R"({"id":010})", 8},  {R"({"id":"010"})", 8},
      {R"({"id":-3})", -3},     {R"({"cmd":"x"})", 0},    {R"({"id":"abc"})", 0}, {R"({"id":99999999999})", 0},
      {R"({"x":"id","id":5})", 5},
  };
  for (const auto& c : ids) EXPECT_EQ(debug_request_id(c.request), c.want) << c.request;
  int64_t v = 0;
  EXPECT_FALSE(json_get_int(R"({"len":"x"})", "len", &v));
  EXPECT_TRUE(json_get_int(R"({"len" : "0x20"})", "len", &v));
  EXPECT_EQ(v, 32);
  uint32_t h = 0;
  EXPECT_TRUE(json_get_hex(R"({"addr":"0X1F801070"})", "addr", &h));
  EXPECT_EQ(h, 0x1F801070u);
  EXPECT_TRUE(json_get_hex(R"({"addr":"1f801070"})", "addr", &h));
  EXPECT_EQ(h, 0x1F801070u);
  EXPECT_TRUE(json_get_hex(R"({"addr":528486512})", "addr", &h));
  EXPECT_EQ(h, 0x1F801070u);
  EXPECT_FALSE(json_get_hex(R"({"addr":"zz"})", "addr", &h));
}

TEST(DebugRequestReaders, CommandNamesAndPing) {
  char name[64];
  debug_request_name("frame  \r", name, sizeof name);
  EXPECT_STREQ(name, "frame");
  debug_request_name("two words", name, sizeof name);
  EXPECT_STREQ(name, "two words");
  debug_request_name(R"({"cmd":"get_registers","id":1})", name, sizeof name);
  EXPECT_STREQ(name, "get_registers");
  debug_request_name(std::string(100, 'a').c_str(), name, sizeof name);
  EXPECT_EQ(std::strlen(name), 63u);

  EXPECT_TRUE(debug_request_is_ping(R"({"cmd":"ping"})"));
  EXPECT_TRUE(debug_request_is_ping(R"({"id":3,"cmd": "ping"})"));
  EXPECT_FALSE(debug_request_is_ping(R"({"cmd":"write_ram","note":"ping"})"));
  EXPECT_FALSE(debug_request_is_ping(R"({"cmd":"pingx"})"));
  EXPECT_FALSE(debug_request_is_ping("ping"));
}

// A JSON request is read by its structure: only the object's own members
// are keys, string values come back with their escapes resolved, and other
// values as their JSON text; a nested key or a key inside a string is none.
TEST(DebugRequestReaders, JsonObjectsAreReadByTheirStructure) {
  const StrCase cases[] = {
      {R"({"a":{"n":1},"n":"top"})", "n", "top"},
      {R"({"a":{"n":1}})", "n", nullptr},
      {R"({"a":[{"n":1}],"b":2})", "n", nullptr},
      {R"({"n":{"x":[1, 2]},"m":1})", "n", R"({"x":[1,2]})"},
      {R"({"path":"q\"d/x.png"})", "path", "q\"d/x.png"},
      {R"({"path":"a\\b\u0041\n"})", "path", "a\\bA\n"},
      {R"({"note":"\"n\":5","n":7})", "n", "0x7"},
      {R"({"note":"\"n\":5"})", "n", nullptr},
      {R"({"n":true})", "n", "true"},
      {R"({"n":null})", "n", "null"},
      {R"({"n":1.5})", "n", "1.5"},
      {R"({"n":0})", "n", "0x0"},
      {R"({"n":18446744073709551615})", "n", "0xFFFFFFFFFFFFFFFF"},
      // JSON that is not an object has no keys.
      {R"([{"n":1}])", "n", nullptr},
      {R"("n")", "n", nullptr},
  };
  for (const StrCase& c : cases) {
    char out[64];
    const char* got = json_get_str(c.request, c.key, out, sizeof out);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.request;
    } else {
      ASSERT_NE(got, nullptr) << c.request;
      EXPECT_STREQ(got, c.want) << c.request;
    }
  }
  const struct {
    const char* request;
    bool found;
    int64_t want;
  } ints[] = {
      {R"({"a":{"len":9},"len":"0x20"})", true, 32}, {R"({"a":{"len":9}})", false, 0},
      {R"({"len":-2.7})", true, -2},                  {R"({"len":1e3})", true, 1000},
      {R"({"len":9223372036854775808})", true, INT64_MAX}, {R"({"len":true})", false, 0},
      {R"({"len":[1]})", false, 0},                   {R"({"len":"\u0031\u0030"})", true, 10},
  };
  for (const auto& c : ints) {
    int64_t v = 0;
    EXPECT_EQ(json_get_int(c.request, "len", &v), c.found) << c.request;
    if (c.found) {
      EXPECT_EQ(v, c.want) << c.request;
    }
  }
  EXPECT_EQ(debug_request_id(R"({"args":{"id":5},"cmd":"x"})"), 0);
  // The command is the whole string: a NUL after "ping" is not ping.
  EXPECT_FALSE(debug_request_is_ping(R"({"cmd":"ping\u0000x"})"));
  EXPECT_TRUE(debug_request_is_ping(R"({"cmd":"p\u0069ng"})"));
  char name[64];
  debug_request_name(R"({"cmd":"get\u005Fregisters"})", name, sizeof name);
  EXPECT_STREQ(name, "get_registers");
  // A decoded NUL would cut a command name or a path short: such a value
  // counts as missing, so the line names no command of the table.
  debug_request_name(R"({"cmd":"quit\u0000x"})", name, sizeof name);
  EXPECT_STREQ(name, R"({"cmd":"quit\u0000x"})");
  char path[64];
  EXPECT_EQ(json_get_str(R"({"path":"a.png\u0000/x"})", "path", path, sizeof path), nullptr);
  int64_t n = 0;
  EXPECT_FALSE(json_get_int(R"({"len":"1\u00002"})", "len", &n));
}

// Several lines read one after another from the same buffer: each read sees
// the text the buffer holds at that moment.
TEST(DebugRequestReaders, AReusedBufferIsReadAfresh) {
  char line[64];
  char out[16];
  std::strcpy(line, R"({"cmd":"a","id":1})");
  EXPECT_EQ(debug_request_id(line), 1);
  EXPECT_STREQ(json_get_str(line, "cmd", out, sizeof out), "a");
  std::strcpy(line, R"({"cmd":"b","id":2})");
  EXPECT_EQ(debug_request_id(line), 2);
  EXPECT_STREQ(json_get_str(line, "cmd", out, sizeof out), "b");
  std::strcpy(line, R"({"cmd":"c","id":03})");  // not JSON: scanned as text
  EXPECT_EQ(debug_request_id(line), 3);
  EXPECT_STREQ(json_get_str(line, "cmd", out, sizeof out), "c");
}

TEST(DebugRequestReaders, EscapeNeverSplitsAnEscape) {
  char out[64];
  EXPECT_EQ(json_escape_string("a\"b\\c\n", out, sizeof out), 13u);
  EXPECT_STREQ(out, "a\\\"b\\\\c\\u000A");
  char tight[8];
  json_escape_string("abc\x01", tight, sizeof tight);
  EXPECT_STREQ(tight, "abc");  // the six-character escape would not fit
  json_escape_string("ab\"", tight, 4);
  EXPECT_STREQ(tight, "ab");
}

TEST(DebugRequestFraming, LinesLimitsAndNul) {
  size_t len = 0;
  EXPECT_EQ(debug_request_frame("abc", 3, &len), DEBUG_FRAME_INCOMPLETE);
  EXPECT_EQ(debug_request_frame("abc\r\nzz", 7, &len), DEBUG_FRAME_LINE);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(debug_request_frame("\n", 1, &len), DEBUG_FRAME_LINE);
  EXPECT_EQ(len, 0u);
  const std::string max(kDebugRequestMax, 'x');
  EXPECT_EQ(debug_request_frame((max + "\n").data(), max.size() + 1, &len), DEBUG_FRAME_LINE);
  EXPECT_EQ(len, kDebugRequestMax);
  EXPECT_EQ(debug_request_frame(max.data(), max.size(), &len), DEBUG_FRAME_INCOMPLETE);
  const std::string over = max + "y";
  EXPECT_EQ(debug_request_frame(over.data(), over.size(), &len), DEBUG_FRAME_TOO_LONG);
  const std::string nul("a\0b\n", 4);
  EXPECT_EQ(debug_request_frame(nul.data(), nul.size(), &len), DEBUG_FRAME_MALFORMED);
  EXPECT_EQ(debug_request_frame(nul.data(), 2, &len), DEBUG_FRAME_MALFORMED);
}

TEST(DebugRequestPaths, OnlyPlainNamesBelowTheWorkingDirectory) {
  for (const char* ok : {"shot.png", "sub/shot.png", "a.b.png", "so.png", "x.sound", "..so/x.png", "...png"}) {
    EXPECT_EQ(debug_path_check(ok), nullptr) << ok;
  }
  for (const char* bad : {"", "/tmp/x.png", "../x.png", "a/../../x.png", "./x.png", "a//b.png", "a/", "lib.so",
                          "lib.so.1", "sub/evil.so", "x\ny.png", "a\\..\\b.png"}) {
    ASSERT_NE(debug_path_check(bad), nullptr) << bad;
    EXPECT_STREQ(debug_path_check(bad), "path outside the working directory") << bad;
  }
  EXPECT_NE(debug_path_check(std::string(300, 'a').c_str()), nullptr);
}

TEST(DebugCommandTable, HoldsTheNamesInOrderOnce) {
  size_t count = 0;
  const DebugCommand* table = debug_command_table(&count);
  ASSERT_EQ(count, 355u);
  EXPECT_EQ(table[355].name, nullptr);
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) names.insert(table[i].name);
  EXPECT_EQ(names.size(), 355u);
  const struct {
    size_t index;
    const char* name;
  } fixed[] = {{0, "phase_profile"},  {10, "ping"},          {28, "record_reads_dump"}, {29, "get_registers"},
               {30, "read_ram"},      {31, "dump_ram"},      {102, "gl_vram_diff"},     {103, "irq_state"},
               {166, "bioscall_dump"}, {183, "watch"},        {237, "set_input"},        {267, "screenshot"},
               {298, "quit"},         {299, "dispatch_stats"}, {354, "overlay_rescan"}};
  for (const auto& f : fixed) EXPECT_STREQ(table[f.index].name, f.name) << f.index;
  EXPECT_EQ(debug_command_find("read_ram"), debug_command_find("dump_ram"));
  EXPECT_NE(debug_command_find("read_ram"), nullptr);
  EXPECT_EQ(debug_command_find("Read_ram"), nullptr);
}

TEST(DebugDispatch, FixedRepliesOfTheDispatch) {
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"no_such","id":7})"),
            "{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n");
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"no_such"})"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
  // A name of the table runs its handler with the request's id.
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"phase_profile","id":2})").rfind("{\"id\":2,\"ok\":true,", 0), 0u);
  EXPECT_EQ(debug_server_run_request(""), "");
  // A bare line names a command; trailing blanks and carriage returns go.
  EXPECT_EQ(debug_server_run_request("turbo_state  \r"), "{\"id\":0,\"ok\":true,\"enabled\":0}\n");
  EXPECT_EQ(debug_server_run_request("turbo state"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
  // Outside a command the send functions append nothing.
  debug_server_send_line("stray");
  send_ok(1);
  EXPECT_EQ(debug_server_run_request(R"({"cmd":"turbo_state","id":1})"), "{\"id\":1,\"ok\":true,\"enabled\":0}\n");
}

void big_piece(int, const char*) { debug_server_send_line(std::string(100000, 'q').c_str()); }
void huge_reply(int, const char*) {
  const std::string piece(1 << 20, 'z');
  for (int i = 0; i < 65; ++i) debug_server_send_line(piece.c_str());
}
void fmt_piece(int id, const char*) { debug_server_send_fmt("{\"id\":%d,\"x\":\"%s\"}", id, std::string(70000, 'f').c_str()); }

TEST(DebugReplyBuffer, PiecesAreWholeAndOversizedRepliesFailCleanly) {
  const std::string r = debug_server_run_handler(big_piece, 1);
  EXPECT_EQ(r, std::string(100000, 'q') + "\n");
  const std::string f = debug_server_run_handler(fmt_piece, 4);
  EXPECT_EQ(f.size(), 70000u + 16u);
  EXPECT_EQ(f.substr(0, 15), "{\"id\":4,\"x\":\"ff");
  // 65 MiB: refused as a whole, not cut into broken JSON.
  EXPECT_EQ(debug_server_run_handler(huge_reply, 9), "{\"id\":9,\"ok\":false,\"error\":\"reply too large\"}\n");
  // The buffer is usable afterwards.
  EXPECT_EQ(debug_server_run_handler(big_piece, 1).size(), 100001u);
}

}  // namespace
