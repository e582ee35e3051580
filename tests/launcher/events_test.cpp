// The gameplay event upload against a fake "events_post.py" that keeps
// every batch it is given and exits as the test scripts it, and the
// install id and thread of App::events_start.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "launcher/kr_events.h"
#include "launcher/kr_hd.h"
#include "launcher/kr_launcher.h"
#include "tests/launcher/script_home.h"
#include "tests/support/disc_builder.h"

namespace {

using disc_builder::TempDir;
using script_home::write_script;
namespace fs = std::filesystem;

const std::string kId = "0123456789abcdef0123456789abcdef";

// The fake script: batch N (from 1) is kept as batches/N.json with its
// arguments in batches/N.args; it exits with the N-th number of codes.txt
// (0 when there is none); "hang" makes it sleep instead.
constexpr const char* kFakePost = R"(import os, shutil, sys, time
home = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
out = os.path.join(home, "batches")
os.makedirs(out, exist_ok=True)
n = len([f for f in os.listdir(out) if f.endswith(".json")]) + 1
shutil.copyfile(sys.argv[2], os.path.join(out, "%d.json" % n))
with open(os.path.join(out, "%d.args" % n), "w") as f:
    f.write("\n".join(sys.argv[1:]))
codes = []
if os.path.exists(os.path.join(home, "codes.txt")):
    codes = open(os.path.join(home, "codes.txt")).read().split()
code = codes[n - 1] if n <= len(codes) else "0"
if code == "hang":
    time.sleep(120)
sys.exit(int(code))
)";

struct Home {
  TempDir dir;
  Home() {
    script_home::link_python(dir.path());
    write_script(dir / "update" / "events_post.py", kFakePost);
  }
  fs::path operator/(const std::string& n) const { return dir / n; }
  fs::path python() const { return dir / "overlay_toolchain" / "python" / "bin" / "python3"; }
  void codes(const std::string& c) const { write_script(dir / "codes.txt", c); }
  void log(const std::string& text, const std::string& name = "korvalen_events.jsonl") const {
    write_script(dir / name, text);
  }
  void upload(const std::string& id = kId) const { kr::events_upload(dir.path(), id, python()); }
  // The batches the script was given, in order.
  std::vector<std::string> batches() const {
    std::vector<std::string> out;
    for (int n = 1; fs::exists(dir / "batches" / (std::to_string(n) + ".json")); ++n)
      out.push_back(kr::read_text(dir / "batches" / (std::to_string(n) + ".json")));
    return out;
  }
  std::string sending() const { return kr::read_text(dir / "korvalen_events.sending.jsonl"); }
  bool has(const std::string& n) const { return fs::exists(dir / n); }
};

std::string events(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += "{\"n\":" + std::to_string(i) + "}\n";
  return s;
}

// The events of a batch body, as "{...}" texts, after checking its frame.
std::vector<std::string> events_of(const std::string& body, const std::string& version = "unknown") {
  const std::string head =
      "{\"install\":\"" + kId + "\",\"app_version\":" + kr::json_string(version) + ",\"platform\":\"linux\",\"events\":[";
  EXPECT_EQ(body.compare(0, head.size(), head), 0) << body.substr(0, 200);
  EXPECT_EQ(body.substr(body.size() - 2), "]}");
  EXPECT_TRUE(kr::event_line_ok(body));
  std::vector<std::string> out;
  size_t p = head.size();
  const size_t end = body.size() - 2;
  while (p < end) {
    // Each event of these tests is a flat object.
    const size_t close = body.find('}', p);
    out.push_back(body.substr(p, close + 1 - p));
    p = close + 2;
  }
  return out;
}

TEST(LauncherEvents, TenThousandEventsMakeThreeBatches) {
  Home h;
  h.log(events(0, 10000));
  write_script(h / "psx_game_version.txt", "1.4.2 \r\nsecond line\n");
  h.upload();
  const std::vector<std::string> b = h.batches();
  ASSERT_EQ(b.size(), 3u);
  const size_t sizes[3] = {4000, 4000, 2000};
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string> ev = events_of(b[i], "1.4.2");
    ASSERT_EQ(ev.size(), sizes[i]);
    for (const std::string& e : ev) EXPECT_EQ(e, "{\"n\":" + std::to_string(n++) + "}");
  }
  EXPECT_EQ(kr::read_text(h / "batches" / "1.args"),
            kr::events_url() + "\n" + (h / "korvalen_events.batch.json").string());
  EXPECT_EQ(kr::events_url(), "https://127.0.0.1/v1/events");
  for (const char* f : {"korvalen_events.jsonl", "korvalen_events.moving.jsonl", "korvalen_events.sending.jsonl",
                        "korvalen_events.batch.json"})
    EXPECT_FALSE(h.has(f)) << f;
}

TEST(LauncherEvents, BatchesStopBeforeTheByteLimit) {
  Home h;
  // Lines of 1000 bytes: the head plus 204 of them stay within the limit.
  std::string text;
  for (int i = 0; i < 300; ++i) {
    std::string pad(1000 - 11, 'x');  // {"p":"NNN...."} is 1000 bytes
    char num[8];
    std::snprintf(num, sizeof num, "%03d", i);
    text += std::string("{\"p\":\"") + num + pad + "\"}\n";
  }
  h.log(text);
  h.upload();
  const std::vector<std::string> b = h.batches();
  ASSERT_EQ(b.size(), 2u);
  // A line joins while the body so far (with the commas before earlier
  // lines) plus the line stays within the limit.
  const size_t head = b[0].find('[') + 1;
  size_t first = 1, body = head + 1000;
  while (body + 1000 <= kr::kBatchBytes) {
    body += 1 + 1000;
    ++first;
  }
  EXPECT_EQ(events_of(b[0]).size(), first);
  EXPECT_EQ(events_of(b[1]).size(), 300 - first);
  EXPECT_EQ(b[0].size(), body + 2);
}

TEST(LauncherEvents, HugeAndBadLinesAreDropped) {
  Home h;
  const std::string huge = "{\"big\":\"" + std::string(300000, 'y') + "\"}";
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 100; ++i) deep += "}";
  const std::string lines[] = {
      "{\"n\":1}",
      huge,
      "",
      "   ",
      "not json",
      "{broken",
      "{\"a\":}",
      "{\"a\":1}{\"b\":2}",
      "{\"a\":1,}",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"\xff\"}",
      "{\"a\":01}",
      "{\"a\":tru}",
      "{'a':1}",
      deep,
      "{}",  // too short
      "[1,2]",
      "{\"n\":2}  \r",
      "{ \"n\" : 3 , \"s\" : \"\\u00e9\\n\\\"q\\\"\" , \"x\" : [ true , null , -1.5e3 ] }",
      "{\"n\":4,\"\xc3\xa9\":\"\xe2\x82\xac\"}",
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  h.log(text);
  h.upload();
  const std::vector<std::string> b = h.batches();
  ASSERT_EQ(b.size(), 1u);
  const std::string head = b[0].substr(0, b[0].find('[') + 1);
  EXPECT_EQ(b[0], head + "{\"n\":1},{\"n\":2}," + lines[18] + "," + lines[19] + "]}");
  EXPECT_FALSE(h.has("korvalen_events.sending.jsonl"));

  // Nesting up to the limit is kept.
  std::string ok_deep;
  for (int i = 0; i < kr::kEventDepth; ++i) ok_deep += "{\"a\":";
  ok_deep += "1" + std::string(kr::kEventDepth, '}');
  EXPECT_TRUE(kr::event_line_ok(ok_deep));
  EXPECT_FALSE(kr::event_line_ok("{\"a\":" + ok_deep + "}"));
}

TEST(LauncherEvents, ExitCodesDecideWhatStaysQueued) {
  struct Case {
    const char* codes;
    size_t calls;
    const char* sending;  // the queue afterwards: "" gone, else "from-to"
  };
  const Case cases[] = {
      {"0 2 0", 3, ""},           // refused for good: gone, the rest sent
      {"0 1", 2, "4000-10000"},   // failed for now: batches 2 and 3 wait
      {"7", 1, "0-10000"},
      {"0 0 -1", 3, "8000-10000"},  // a negative exit status is a failure too
  };
  for (const Case& c : cases) {
    Home h;
    h.codes(c.codes);
    h.log(events(0, 10000));
    h.upload();
    EXPECT_EQ(h.batches().size(), c.calls) << c.codes;
    if (std::string(c.sending).empty()) {
      EXPECT_FALSE(h.has("korvalen_events.sending.jsonl")) << c.codes;
    } else {
      int from = 0, to = 0;
      std::sscanf(c.sending, "%d-%d", &from, &to);
      EXPECT_EQ(h.sending(), events(from, to)) << c.codes;
      EXPECT_FALSE(h.has("korvalen_events.sending.jsonl.tmp"));
    }
    EXPECT_FALSE(h.has("korvalen_events.batch.json"));
  }

  // What failed is sent first at the next run, ahead of newer events.
  Home h;
  h.codes("0 1");
  h.log(events(0, 5000));
  h.upload();
  h.codes("0 0 0 0");
  h.log(events(5000, 5010));
  h.upload();
  const std::vector<std::string> b = h.batches();
  ASSERT_EQ(b.size(), 3u);
  const std::vector<std::string> third = events_of(b[2]);
  ASSERT_EQ(third.size(), 1010u);
  EXPECT_EQ(third.front(), "{\"n\":4000}");
  EXPECT_EQ(third.back(), "{\"n\":5009}");
}

TEST(LauncherEvents, NothingToRunKeepsTheQueue) {
  {
    Home h;
    fs::remove(h.python());
    h.log(events(0, 3));
    h.upload();
    EXPECT_EQ(h.sending(), events(0, 3));
    EXPECT_FALSE(h.has("korvalen_events.jsonl"));
  }
  {
    Home h;
    fs::remove(h / "update" / "events_post.py");
    h.log(events(0, 3));
    h.upload();
    EXPECT_EQ(h.sending(), events(0, 3));
  }
  {
    // The offline stand-in beside the program: nothing is sent.
    Home h;
    fs::remove(h / "update" / "events_post.py");
    fs::copy_file(script_home::program_dir() / "update" / "events_post.py", h / "update" / "events_post.py");
    h.log(events(0, 3));
    h.upload();
    EXPECT_EQ(h.sending(), events(0, 3));
    EXPECT_FALSE(h.has("korvalen_events.batch.json"));
  }
  {
    // No log at all: nothing runs, no file appears.
    Home h;
    h.upload();
    EXPECT_TRUE(h.batches().empty());
    EXPECT_FALSE(h.has("korvalen_events.sending.jsonl"));
  }
}

TEST(LauncherEvents, ClaimingTheLogs) {
  {
    // A moving file left from an interrupted run goes first; the live log
    // waits for the next run.
    Home h;
    h.log(events(0, 2), "korvalen_events.moving.jsonl");
    h.log(events(2, 4));
    h.upload();
    ASSERT_EQ(h.batches().size(), 1u);
    EXPECT_EQ(events_of(h.batches()[0]).size(), 2u);
    EXPECT_FALSE(h.has("korvalen_events.moving.jsonl"));
    EXPECT_EQ(kr::read_text(h / "korvalen_events.jsonl"), events(2, 4));
    h.upload();
    ASSERT_EQ(h.batches().size(), 2u);
    EXPECT_EQ(events_of(h.batches()[1]).front(), "{\"n\":2}");
  }
  {
    // An empty moving file is removed; the next run claims the live log.
    Home h;
    h.log("", "korvalen_events.moving.jsonl");
    h.log(events(0, 1));
    h.upload();
    EXPECT_FALSE(h.has("korvalen_events.moving.jsonl"));
    EXPECT_TRUE(h.batches().empty());
    h.upload();
    EXPECT_EQ(h.batches().size(), 1u);
  }
  {
    // The game writes its log in the release folder: claimed too, after
    // the home's, in release order; a log cut short mid-line does not
    // swallow the next one.
    Home h;
    h.log("{\"n\":0}\n{\"cut\":");
    h.log(events(1, 3), "lang/SCES-04472/korvalen_events.jsonl");
    h.log(events(3, 4), "lang/SCES-04473/korvalen_events.jsonl");
    h.log(events(9, 10), "lang/other/korvalen_events.jsonl");
    h.upload();
    ASSERT_EQ(h.batches().size(), 1u);
    const std::vector<std::string> ev = events_of(h.batches()[0]);
    EXPECT_EQ(ev, (std::vector<std::string>{"{\"n\":0}", "{\"n\":3}", "{\"n\":1}", "{\"n\":2}"}));
    EXPECT_FALSE(h.has("lang/SCES-04472/korvalen_events.jsonl"));
    EXPECT_FALSE(h.has("lang/SCES-04472/korvalen_events.moving.jsonl"));
    EXPECT_TRUE(h.has("lang/other/korvalen_events.jsonl"));  // not a release folder
  }
  {
    // A sending file that cannot be written keeps the moving file.
    Home h;
    fs::create_directories(h / "korvalen_events.sending.jsonl");
    h.log(events(0, 2));
    h.upload();
    EXPECT_EQ(kr::read_text(h / "korvalen_events.moving.jsonl"), events(0, 2));
  }
}

TEST(LauncherEvents, VersionAndIdAreJsonStrings) {
  struct Case {
    const char* file;  // null: no version file
    const char* member;
  };
  const Case cases[] = {
      {nullptr, "\"unknown\""},
      {"", "\"unknown\""},
      {" \r\n2.0\n", "\"unknown\""},
      {"2.1-\"beta\"\\x\t \r\n", "\"2.1-\\\"beta\\\"\\\\x\""},
      {"v\x01\x1f", "\"v\\u0001\\u001f\""},
  };
  for (const Case& c : cases) {
    Home h;
    if (c.file) write_script(h / "psx_game_version.txt", c.file);
    h.log(events(0, 1));
    h.upload();
    ASSERT_EQ(h.batches().size(), 1u);
    const std::string b = h.batches()[0];
    EXPECT_EQ(b.substr(0, b.find(",\"platform\"")),
              "{\"install\":\"" + kId + "\",\"app_version\":" + std::string(c.member))
        << (c.file ? c.file : "(none)");
    EXPECT_TRUE(kr::event_line_ok(b));
  }
  // An id handed in as it stands is still a JSON string.
  Home h;
  h.log(events(0, 1));
  h.upload("a\"b");
  ASSERT_EQ(h.batches().size(), 1u);
  EXPECT_EQ(h.batches()[0].rfind("{\"install\":\"a\\\"b\",", 0), 0u);
}

TEST(LauncherEvents, StartMakesOrKeepsTheInstallId) {
  struct Case {
    const char* share;
    const char* id;
    bool runs;
    bool kept;
  };
  const Case cases[] = {
      {"yes", "", true, false},
      {"yes", "0123456789abcdef0123456789abcde", true, false},   // 31 characters
      {"yes", "0123456789ABCDEF0123456789ABCDEF", true, false},  // not lower-case hex
      {"yes", "0123456789abcdef0123456789abcdeg", true, false},
      {"yes", "0123456789abcdef0123456789abcdef", true, true},
      {"ask", "", false, true},
      {"no", "", false, true},
  };
  for (const Case& c : cases) {
    Home h;
    kr::App app;
    app.home = h.dir.path();
    app.store.path = h / "launcher.ini";
    app.store.load();
    app.store.values["share_events"] = c.share;
    app.store.values["install_id"] = c.id;
    h.log(events(0, 1));
    app.events_start();
    app.events_stop();
    EXPECT_EQ(app.events_on, c.runs) << c.share << " " << c.id;
    const std::string id = app.store.get("install_id");
    if (c.kept) {
      EXPECT_EQ(id, c.id);
    } else {
      EXPECT_TRUE(kr::valid_install_id(id)) << id;
      kr::Store saved;
      saved.path = app.store.path;
      saved.load();
      EXPECT_EQ(saved.get("install_id"), id);
      EXPECT_EQ(saved.get("share_events"), "yes");
    }
    EXPECT_EQ(h.batches().size(), c.runs ? 1u : 0u) << c.share << " " << c.id;
    if (c.runs) {
      EXPECT_EQ(h.batches()[0].substr(12, 32), id);
    }
  }
  EXPECT_NE(kr::new_install_id(), kr::new_install_id());
}

TEST(LauncherEvents, OneUploadPerRun) {
  Home h;
  kr::App app;
  app.home = h.dir.path();
  app.store.values["share_events"] = "yes";
  app.store.values["install_id"] = kId;
  app.store.path = h / "launcher.ini";
  h.log(events(0, 1));
  app.events_start();
  app.events_stop();
  h.log(events(1, 2));
  app.store.values["share_events"] = "no";
  app.events_start();
  app.store.values["share_events"] = "yes";
  app.events_start();
  app.events_stop();
  EXPECT_EQ(h.batches().size(), 1u);
  EXPECT_TRUE(h.has("korvalen_events.jsonl"));
}

TEST(LauncherEvents, ShutDownStopsAHangingScriptAndKeepsItsLines) {
  Home h;
  h.codes("0 hang 0");
  h.log(events(0, 10000));
  kr::App app;
  app.home = h.dir.path();
  app.store.values["share_events"] = "yes";
  app.store.values["install_id"] = kId;
  app.events_start();
  // Wait until the second batch is with the script.
  for (int i = 0; i < 1000 && !h.has("batches/2.json"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(h.has("batches/2.json"));
  app.events_stop();
  EXPECT_EQ(app.events_job, nullptr);
  EXPECT_EQ(h.sending(), events(4000, 10000));
  EXPECT_EQ(h.batches().size(), 2u);
  EXPECT_FALSE(h.has("korvalen_events.batch.json"));

  // Destroying the App with a running upload waits the same bounded time.
  Home h2;
  h2.codes("hang");
  h2.log(events(0, 5));
  {
    kr::App app2;
    app2.home = h2.dir.path();
    app2.store.values["share_events"] = "yes";
    app2.store.values["install_id"] = kId;
    app2.events_start();
    for (int i = 0; i < 1000 && !h2.has("batches/1.json"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(h2.sending(), events(0, 5));
}

}  // namespace
