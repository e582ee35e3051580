// velk_launcher_kit KIND OUTDIR [--tree]: writes the synthetic disc of KIND
// (a PAL catalogue number such as SCES-04472, "us", "foreign", or "nocd":
// the US disc without its volume descriptor) as
// OUTDIR/KIND.iso, OUTDIR/KIND.cue with its .bin and OUTDIR/KIND.chd; with
// --tree also its files as folders under OUTDIR/KIND/. A release disc boots
// the kit's own game in the release's language (scripts/run plays it).
#include <cstdio>
#include <cstring>
#include <exception>

#include "tests/support/launcher_kit.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velk_launcher_kit KIND OUTDIR [--tree]\n");
    return 2;
  }
  try {
    const std::string kind = argv[1];
    const std::filesystem::path out = argv[2];
    std::filesystem::create_directories(out);
    disc_builder::TreeSpec spec;
    spec.files = kind == "us" || kind == "nocd" ? launcher_kit::us_files()
                 : kind == "foreign" ? launcher_kit::foreign_files()
                                     : launcher_kit::release_files(kind);
    launcher_kit::Bytes iso = disc_builder::build_tree_iso(spec);
    if (kind == "nocd") iso = launcher_kit::without_volume(iso);
    for (auto f : {launcher_kit::Format::Iso, launcher_kit::Format::BinCue, launcher_kit::Format::Chd})
      std::printf("%s\n", launcher_kit::write_image(out, kind, iso, f).c_str());
    if (argc > 3 && std::strcmp(argv[3], "--tree") == 0) launcher_kit::write_tree(out / kind, spec.files);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velk_launcher_kit: %s\n", e.what());
    return 1;
  }
  return 0;
}
