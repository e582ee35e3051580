// spu_script: renders a sound-processor register script to a WAV file so a
// person can listen to it. The script format is in spu_script_lib.cpp
// (kSpuScriptHelp) and printed by --help.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "devices/tools/spu_script_lib.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kSpuScriptHelp, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kSpuScriptHelp, stderr);
    return 2;
  }
  const std::string script = argv[1];
  std::ifstream in(script, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "spu_script: cannot open '%s'\n", script.c_str());
    return 1;
  }
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const size_t slash = script.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : script.substr(0, slash);
  std::vector<int16_t> pcm;
  std::string error;
  if (!spu_script_run(text, dir, &pcm, &error)) {
    std::fprintf(stderr, "spu_script: %s: %s\n", script.c_str(), error.c_str());
    return 1;
  }
  if (!spu_script_write_wav(argv[2], pcm, &error)) {
    std::fprintf(stderr, "spu_script: %s\n", error.c_str());
    return 1;
  }
  std::printf("spu_script: %zu frames (%.2f s) written to %s\n", pcm.size() / 2,
              static_cast<double>(pcm.size() / 2) / 44100.0, argv[2]);
  return 0;
}
