// The profile's share rule with a build folder outside the source tree: the
// compile-unit names are then relative paths that climb out of the build
// folder ("../../velk/core/dma.cpp"), and must still name the source folder
// they were compiled from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/prof_image.h"
#include "bench/prof_shares.h"
#include "tests/support/disc_builder.h"

namespace {

struct PathCase {
  const char* source;
  const char* source_dir;
  const char* build_dir;
  const char* want;
  ProfShare share;
};

TEST(BenchSourcePaths, RelativeNamesResolveFromABuildFolderOutsideTheTree) {
  const PathCase cases[] = {
      // Build folder beside the source tree, two levels down.
      {"../../velk/core/dma.cpp", "/w/velk", "/w/out/velk-rel", "core/dma.cpp", PROF_CPU},
      {"./../../velk/gpu/gpu_sw.cpp", "/w/velk", "/w/out/velk-rel", "gpu/gpu_sw.cpp", PROF_GPU},
      {"../../velk/devices/spu.cpp", "/w/velk", "/w/out/velk-rel", "devices/spu.cpp", PROF_SPU},
      {"../../velk/devices/cdrom.cpp", "/w/velk", "/w/out/velk-rel", "devices/cdrom.cpp", PROF_REST},
      {"../../velk/out/../interp/interp.cpp", "/w/velk", "/w/out/velk-rel", "interp/interp.cpp", PROF_CPU},
      // Generated units inside the build folder.
      {"tests/guest/bios/image/bios_code.cpp", "/w/velk", "/w/out/velk-rel", "tests/guest/bios/image/bios_code.cpp",
       PROF_CPU},
      {"/w/out/velk-rel/generated/game_code.cpp", "/w/velk", "/w/out/velk-rel", "generated/game_code.cpp", PROF_CPU},
      // Build folder elsewhere on the machine.
      {"../../../w/velk/core/memory.cpp", "/w/velk", "/tmp/b/x", "core/memory.cpp", PROF_CPU},
      // Build folder inside the tree, as before.
      {"../core/dma.cpp", "/w/velk", "/w/velk/build", "core/dma.cpp", PROF_CPU},
      // A neighbouring tree whose folders only look like ours is not ours.
      {"../../other/core/dma.cpp", "/w/velk", "/w/out/velk-rel", "/w/other/core/dma.cpp", PROF_REST},
      {"../../velkother/core/dma.cpp", "/w/velk", "/w/out/velk-rel", "/w/velkother/core/dma.cpp", PROF_REST},
      // More ".." than folders stays at the root.
      {"../../../../../core/dma.cpp", "/w/velk", "/w/out/velk-rel", "/core/dma.cpp", PROF_REST},
  };
  for (const PathCase& c : cases) {
    const std::string rel = prof_share_relative_source(c.source, c.source_dir, c.build_dir);
    EXPECT_EQ(rel, c.want) << c.source << " from " << c.build_dir;
    EXPECT_EQ(prof_share_of(rel, "some_function"), c.share) << c.source;
  }
}

// A real compile from a build folder outside the source folder, as Ninja
// runs it: the ELF reader's compile-unit name for the probe function, made
// relative by the rule, is the probe's file in the source tree.
TEST(BenchSourcePaths, AProgramBuiltOutsideItsTreeIsClassifiedByItsSourceFolder) {
  disc_builder::TempDir dir;
  const std::filesystem::path src = dir / "velk", build = dir / "out" / "velk-rel";
  std::filesystem::create_directories(src / "core");
  std::filesystem::create_directories(build);
  {
    std::ofstream f(src / "core" / "probe.c");
    f << "int velk_outside_probe(int x) { return x * 3 + 1; }\n"
         "int main(void) { return velk_outside_probe(2) == 7 ? 0 : 1; }\n";
  }
  const std::string cmd = "cd '" + build.string() + "' && '" VELK_C_COMPILER "' -g -O0 -o probe ../../velk/core/probe.c";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ProfImage image;
  std::string error;
  ASSERT_TRUE(prof_image_load((build / "probe").c_str(), &image, &error)) << error;
  const ProfFunction* probe = nullptr;
  for (const ProfFunction& f : image.functions)
    if (f.name == "velk_outside_probe") probe = &f;
  ASSERT_NE(probe, nullptr);
  const std::string* source = prof_image_source_at(image, probe->start);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(*source, "../../velk/core/probe.c");
  const std::string rel = prof_share_relative_source(*source, src.string(), build.string());
  EXPECT_EQ(rel, "core/probe.c");
  EXPECT_EQ(prof_share_of(rel, probe->name), PROF_CPU);
}

}  // namespace
