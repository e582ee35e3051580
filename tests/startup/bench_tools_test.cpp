// The readers and the rule behind the whole-program benchmark
// (bench/velk_bench_boot): the share each sampled function counts for, the
// JSON reader and the run report it reads, the profile file, and the ELF
// reader's function symbols and source files on this test's own executable,
// whole and damaged.
#include <gtest/gtest.h>

#include <link.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/boot_json.h"
#include "bench/boot_report.h"
#include "bench/prof_counts.h"
#include "bench/prof_image.h"
#include "bench/prof_shares.h"
#include "tests/support/disc_builder.h"

// A function of this file the ELF reader must find by address, with this
// file as its source.
extern "C" __attribute__((noinline)) int bench_tools_probe(int x) {
  __asm__ volatile("" : "+r"(x));
  return x * 3 + 1;
}

namespace {

using disc_builder::TempDir;

// ---- The share rule ----

struct ShareCase {
  const char* source;
  const char* name;
  ProfShare want;
};

TEST(BenchShares, FollowGeneratedNamesThenSourceFolderThenNamePrefix) {
  const ShareCase cases[] = {
      // Compiled guest code by name, whatever its source.
      {"", "OpenBIOS_func_1FC00E10", PROF_CPU},
      {"devices/cdrom.cpp", "func_80010000", PROF_CPU},
      // By source folder.
      {"core/dma.cpp", "dma_advance", PROF_CPU},
      {"interp/interp.cpp", "exec_one_fetched", PROF_CPU},
      {"generated/empty/empty_tables.cpp", "x", PROF_CPU},
      {"tests/guest/bios/image/bios_code.cpp", "x", PROF_CPU},
      {"gpu/gpu_sw_renderer.cpp", "texel_fetch(int, int, int, int, int)", PROF_GPU},
      {"render/gl/gl_renderer.cpp", "x", PROF_GPU},
      {"devices/spu.cpp", "spu_detail::catch_up_to(unsigned long)", PROF_SPU},
      {"devices/spu_shadow.cpp", "x", PROF_SPU},
      {"devices/cdrom.cpp", "cdrom_cycles_to_irq", PROF_REST},
      {"devices/cdrom.cpp", "spu_named_but_not_spu", PROF_REST},  // the source decides
      {"host/main.cpp", "main", PROF_REST},
      {"tests/guest/bios/boot.c", "x", PROF_REST},
      // Without a source, by name prefix.
      {"", "gr_draw_line", PROF_GPU},
      {"", "sw_fill_rect", PROF_GPU},
      {"", "spu_detail::catch_up_to(unsigned long)", PROF_SPU},
      {"", "psx_cyc_step", PROF_CPU},
      {"", "dirty_ram_dispatch", PROF_CPU},
      {"", "memcpy", PROF_REST},
      {"", "", PROF_REST},
  };
  for (const ShareCase& c : cases)
    EXPECT_EQ(prof_share_of(c.source, c.name), c.want) << c.source << " " << c.name;
}

TEST(BenchShares, SourcesAreMadeRelativeToTheTrees) {
  const std::string src = "/src/velk", build = "/src/velk/build";
  EXPECT_EQ(prof_share_relative_source("../core/dma.cpp", src, build), "core/dma.cpp");
  EXPECT_EQ(prof_share_relative_source("./../gpu/gpu.cpp", src, build), "gpu/gpu.cpp");
  EXPECT_EQ(prof_share_relative_source("tests/guest/bios/image/bios_code.cpp", src, build),
            "tests/guest/bios/image/bios_code.cpp");
  EXPECT_EQ(prof_share_relative_source("/src/velk/build/tests/guest/bios/image/bios_code.cpp", src, build),
            "tests/guest/bios/image/bios_code.cpp");
  EXPECT_EQ(prof_share_relative_source("/src/velk/devices/spu.cpp", src, build), "devices/spu.cpp");
  // A folder whose name only starts like the source folder is not inside it.
  EXPECT_EQ(prof_share_relative_source("/src/velkother/core/x.cpp", src, build), "/src/velkother/core/x.cpp");
  EXPECT_EQ(prof_share_key(PROF_SPU), std::string("spu"));
  EXPECT_EQ(prof_share_of_key("gpu"), PROF_GPU);
  EXPECT_EQ(prof_share_of_key("GPU"), PROF_SHARES);
}

// ---- JSON ----

TEST(BenchJson, ReadsNestedValuesEscapesAndATrailingComma) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(json_parse("{\n  \"frame\": 618,\n  \"s\": \"a\\\"b\\\\c\\u00e9\\n\",\n  \"o\": {\"a\": [1, true, null, "
                         "-2.5e3,],},\n}\n",
                         &v, &error))
      << error;
  ASSERT_EQ(v.kind, JsonValue::Object);
  ASSERT_NE(v.member("frame"), nullptr);
  EXPECT_EQ(v.member("frame")->text, "618");
  EXPECT_EQ(v.member("s")->text, "a\"b\\c\xC3\xA9\n");
  const JsonValue* a = v.member("o")->member("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 4u);
  EXPECT_EQ(a->items[1].kind, JsonValue::Bool);
  EXPECT_EQ(a->items[2].kind, JsonValue::Null);
  EXPECT_EQ(a->items[3].text, "-2.5e3");
  EXPECT_EQ(v.member("missing"), nullptr);
  EXPECT_EQ(a->member("frame"), nullptr);  // an array has no members
}

TEST(BenchJson, RefusesMalformedTextWithItsOffset) {
  const char* bad[] = {
      "",  "{", "{\"a\" 1}", "{\"a\": 1 \"b\": 2}", "[1, 2", "\"open", "{\"a\": tru}", "{\"a\": \"\\q\"}",
      "{\"a\": \"\\u12\"}", "{} {}", "{\"a\": }", "{1: 2}",
  };
  for (const char* text : bad) {
    JsonValue v;
    std::string error;
    EXPECT_FALSE(json_parse(text, &v, &error)) << text;
    EXPECT_NE(error.find("at byte"), std::string::npos) << text << ": " << error;
  }
  // Nesting: 64 levels are read, 65 are refused without exhausting the stack.
  JsonValue v;
  std::string error;
  EXPECT_TRUE(json_parse(std::string(64, '[') + std::string(64, ']'), &v, &error)) << error;
  EXPECT_FALSE(json_parse(std::string(65, '[') + std::string(65, ']'), &v, &error));
  EXPECT_FALSE(json_parse(std::string(100000, '['), &v, &error));
}

// ---- The run report ----

// The console text as the report dumps it, in lower-case hex.
std::string console_hex(const std::string& console) {
  std::string hex;
  for (unsigned char c : console) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

std::string report_text(const std::string& frame, const std::string& hex) {
  return "{\n  \"reason\": \"clean exit\",\n  \"exit_origin\": \"unknown\",\n  \"frame\": " + frame +
         ",\n  \"guest\": {\"cycles\": 9, \"ram_crc32\": \"0x00000000\", \"tty_total\": 11, \"tty_hex\": \"" + hex +
         "\", \"compiled_entries\": 42},\n  \"ram_peeks\": {\"ra\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}},\n"
         "  \"unknown_dispatch_tail\": {\n    \"total\": 1,\n    \"count\": 1,\n    \"entries\": "
         "[{\"seq\":0,\"frame\":7}]\n  }\n}\n";
}

TEST(BenchReport, ReadsTheTopLevelFrameAndTheConsole) {
  TempDir dir;
  const std::string path = (dir / "psx_last_run_report.json").string();
  disc_builder::write_text(path, report_text("618", console_hex("frames\r 600\r\n")));
  BootReport r;
  std::string error;
  ASSERT_TRUE(boot_report_read(path, &r, &error)) << error;
  EXPECT_EQ(r.frames, 618u);
  EXPECT_EQ(r.reason, "clean exit");
  EXPECT_EQ(r.console, "frames 600\n");
  EXPECT_EQ(r.compiled_entries, 42u);

  // Carriage returns are left out; a dump that is not hex leaves the
  // console empty, and the frames are still read.
  for (const std::string& hex : {std::string("0"), console_hex("x") + "zz"}) {
    disc_builder::write_text(path, report_text("5", hex));
    ASSERT_TRUE(boot_report_read(path, &r, &error)) << error;
    EXPECT_EQ(r.frames, 5u);
    EXPECT_EQ(r.console, "");
  }
}

TEST(BenchReport, RefusesAReportWithoutAnUnsignedFrame) {
  TempDir dir;
  const std::string path = (dir / "psx_last_run_report.json").string();
  BootReport r;
  std::string error;
  EXPECT_FALSE(boot_report_read(path, &r, &error));
  EXPECT_NE(error.find("no report"), std::string::npos);
  for (const char* frame : {"-1", "\"618\"", "6.5", "18446744073709551616"}) {
    disc_builder::write_text(path, report_text(frame, ""));
    EXPECT_FALSE(boot_report_read(path, &r, &error)) << frame;
  }
  disc_builder::write_text(path, "{\"reason\": \"x\", \"nested\": {\"frame\": 3}}");
  EXPECT_FALSE(boot_report_read(path, &r, &error));
  EXPECT_NE(error.find("\"frame\""), std::string::npos) << error;
  disc_builder::write_text(path, "{\"frame\": 3,");
  EXPECT_FALSE(boot_report_read(path, &r, &error));
}

// ---- The profile file ----

ProfCounts sample_counts() {
  ProfCounts c;
  c.interval_us = 1000;
  c.cpu_us = 12000;
  c.report_us = 700;
  c.samples = 10;
  c.outside = 1;
  c.shares[PROF_CPU] = 6;
  c.shares[PROF_GPU] = 2;
  c.shares[PROF_REST] = 2;
  c.functions = {{PROF_GPU, 2, "gpu/gpu.cpp", "gp0_execute_command"},
                 {PROF_CPU, 6, "interp/interp.cpp", "exec\tone\nfetched"},
                 {PROF_REST, 1, "devices/cdrom.cpp", "(anonymous namespace)::step()"},
                 {PROF_REST, 1, "", "libc.so.6: memcpy"}};
  return c;
}

TEST(BenchProfile, WritesReadsAndAddsRuns) {
  TempDir dir;
  const std::string path = (dir / "profile.txt").string();
  ASSERT_TRUE(prof_counts_write(path, sample_counts()));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  ProfCounts r;
  std::string error;
  ASSERT_TRUE(prof_counts_read(path, &r, &error)) << error;
  EXPECT_EQ(r.interval_us, 1000u);
  EXPECT_EQ(r.cpu_us, 12000u);
  EXPECT_EQ(r.report_us, 700u);
  EXPECT_EQ(r.samples, 10u);
  EXPECT_EQ(r.outside, 1u);
  EXPECT_EQ(r.shares[PROF_CPU], 6u);
  ASSERT_EQ(r.functions.size(), 4u);
  EXPECT_EQ(r.functions[0].name, "exec one fetched");  // most samples first, kept on one line
  EXPECT_EQ(r.functions[0].share, PROF_CPU);
  EXPECT_EQ(r.functions[3].source, "");

  // A second run: the same function merges, a same-named one of another
  // source stays apart.
  ProfCounts second = sample_counts();
  second.functions[2].source = "devices/mdec.cpp";
  ProfCounts total;
  prof_counts_add(&total, r);
  prof_counts_add(&total, second);
  EXPECT_EQ(total.samples, 20u);
  EXPECT_EQ(total.cpu_us, 24000u);
  EXPECT_EQ(total.report_us, 1400u);
  EXPECT_EQ(total.interval_us, 1000u);
  EXPECT_EQ(total.shares[PROF_GPU], 4u);
  ASSERT_EQ(total.functions.size(), 6u);  // "exec one fetched" and "exec\tone\nfetched" differ
  EXPECT_EQ(total.functions[0].samples, 6u);
  uint64_t gp0 = 0, step = 0;
  for (const ProfFunctionCount& f : total.functions) {
    if (f.name == "gp0_execute_command") gp0 += f.samples;
    if (f.name == "(anonymous namespace)::step()") ++step;
  }
  EXPECT_EQ(gp0, 4u);
  EXPECT_EQ(step, 2u);
}

TEST(BenchProfile, RefusesMalformedFiles) {
  TempDir dir;
  const std::string path = (dir / "profile.txt").string();
  ProfCounts r;
  std::string error;
  EXPECT_FALSE(prof_counts_read(path, &r, &error));
  EXPECT_NE(error.find("no profile"), std::string::npos);
  const std::string head = "velk-profile\t1\ninterval_us\t1000\nsamples\t3\n";
  const std::string shares = "share\tcpu\t1\nshare\tgpu\t1\nshare\tspu\t0\nshare\trest\t1\n";
  const std::string bad[] = {
      "",
      "velk-profile\t2\n",
      head + shares + "outside\t2\n",                   // more outside than rest
      head + "share\tcpu\t3\nshare\tvram\t0\n",         // unknown share
      head + "share\tcpu\t2\n",                         // shares short of the samples
      head + shares + "function\tcpu\t1\tcore/x.cpp\n",  // a field missing
      head + shares + "function\tcpu\tx\t-\tf\n",       // not a number
      head + shares + "samples\t-3\n",
      head + shares + "extra\t1\n",
  };
  for (const std::string& text : bad) {
    disc_builder::write_text(path, text);
    EXPECT_FALSE(prof_counts_read(path, &r, &error)) << text;
    EXPECT_EQ(r.samples, 0u);
  }
  disc_builder::write_text(path, head + shares + "outside\t1\nfunction\trest\t1\t-\tlibc.so.6: memcpy\n");
  EXPECT_TRUE(prof_counts_read(path, &r, &error)) << error;
}

// ---- The ELF reader ----

// This executable's load bias.
uint64_t load_bias() {
  uint64_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<uint64_t*>(data) = info->dlpi_addr;
        return 1;
      },
      &bias);
  return bias;
}

TEST(BenchImage, FindsAFunctionAndItsSourceFileInThisExecutable) {
  ProfImage image;
  std::string error;
  ASSERT_TRUE(prof_image_load("/proc/self/exe", &image, &error)) << error;
  ASSERT_FALSE(image.functions.empty());
  const uint64_t probe = reinterpret_cast<uintptr_t>(&bench_tools_probe) - load_bias();
  for (uint64_t address : {probe, probe + 1}) {
    const ProfFunction* f = prof_image_function_at(image, address);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "bench_tools_probe");
    EXPECT_EQ(f->start, probe);
    const std::string* source = prof_image_source_at(image, address);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(prof_share_relative_source(*source, VELK_SOURCE_DIR, VELK_BUILD_DIR),
              "tests/startup/bench_tools_test.cpp")
        << *source;
  }
  EXPECT_EQ(prof_image_function_at(image, 0), nullptr);
  EXPECT_EQ(prof_image_source_at(image, 0), nullptr);
  // Functions are sorted, one per address.
  for (size_t i = 1; i < image.functions.size(); ++i)
    ASSERT_LT(image.functions[i - 1].start, image.functions[i].start);
}

TEST(BenchImage, SurvivesFilesThatAreNotWholeElfExecutables) {
  TempDir dir;
  const disc_builder::Bytes self = disc_builder::read_file("/proc/self/exe");
  ASSERT_GT(self.size(), 1u << 20);
  ProfImage image;
  std::string error;

  disc_builder::write_text(dir / "text", "not an executable");
  EXPECT_FALSE(prof_image_load((dir / "text").c_str(), &image, &error));
  EXPECT_NE(error.find("not an ELF file"), std::string::npos) << error;
  EXPECT_FALSE(prof_image_load((dir / "missing").c_str(), &image, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

  // The header alone: the section table lies past the end.
  disc_builder::write_file(dir / "header", disc_builder::Bytes(self.begin(), self.begin() + 64));
  EXPECT_FALSE(prof_image_load((dir / "header").c_str(), &image, &error));
  EXPECT_NE(error.find("section table"), std::string::npos) << error;

  // The first half zeroed (the section table, at the end, survives but the
  // sections it names do not), and the contents scrambled: no read leaves
  // the file, and whatever is read stays consistent.
  disc_builder::Bytes zeroed = self;
  std::fill(zeroed.begin() + 64, zeroed.begin() + zeroed.size() / 2, 0);
  disc_builder::Bytes scrambled = self;
  uint32_t x = 12345;
  for (size_t i = 4096; i + (1u << 16) < scrambled.size(); i += 7) {
    x = x * 1103515245u + 12345u;
    scrambled[i] = uint8_t(x >> 24);
  }
  for (const auto* damaged : {&zeroed, &scrambled}) {
    disc_builder::write_file(dir / "damaged", *damaged);
    prof_image_load((dir / "damaged").c_str(), &image, &error);
    for (const ProfSourceRange& r : image.ranges) ASSERT_LT(r.source, image.sources.size());
    for (size_t i = 1; i < image.functions.size(); ++i)
      ASSERT_LT(image.functions[i - 1].start, image.functions[i].start);
    prof_image_function_at(image, reinterpret_cast<uintptr_t>(&bench_tools_probe) - load_bias());
  }
}

}  // namespace
