// libFuzzer target: the debug server's request side. The input is framed as
// a connection's bytes, then its line goes through the field readers, the
// path check and the command dispatch of every command but quit, on a
// powered-up bus and GPU in a private working directory (so files the
// screenshot commands may write stay there). Every input must end in a
// reply or none, never a crash; replies must be newline-terminated lines.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "gpu/gpu.h"

namespace {

uint32_t s_sr = 0;
char s_dir[] = "/tmp/velk-fuzz-dbg-XXXXXX";

// The private working directory goes with everything written into it.
void remove_dir() {
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(s_dir, ec);
}

bool setup() {
  if (mkdtemp(s_dir) == nullptr || chdir(s_dir) != 0) abort();
  std::atexit(remove_dir);
  std::vector<uint8_t> rom(524288, 0);
  FILE* f = std::fopen("bios.bin", "wb");
  if (f == nullptr) abort();
  std::fwrite(rom.data(), 1, rom.size(), f);
  std::fclose(f);
  memory_set_sr_ptr(&s_sr);
  memory_init("bios.bin");
  gpu_init();
  return true;
}

std::vector<std::string> s_args;
std::vector<char*> s_argv;

}  // namespace

// The first input moves the process into its private working directory, so
// the corpus folders and the artifact prefix given relative to the folder
// the fuzzer was started in are made absolute first.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const std::string prefix_flag = "-artifact_prefix=";
  for (int i = 0; i < *argc; ++i) {
    std::string a = (*argv)[i];
    std::error_code ec;
    if (i > 0 && !a.empty() && a[0] != '-') {
      a = std::filesystem::absolute(a, ec).string();
    } else if (a.rfind(prefix_flag, 0) == 0 && a.size() > prefix_flag.size() && a[prefix_flag.size()] != '/') {
      a = prefix_flag + std::filesystem::absolute(a.substr(prefix_flag.size()), ec).string();
    }
    s_args.push_back(a);
  }
  for (std::string& a : s_args) s_argv.push_back(a.data());
  s_argv.push_back(nullptr);
  *argv = s_argv.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  (void)ready;
  if (size > 3 * kDebugRequestMax) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t line_len = 0;
  const DebugFrameStatus st = debug_request_frame(bytes, size, &line_len);
  if (st != DEBUG_FRAME_LINE) return 0;
  if (line_len > kDebugRequestMax) abort();
  const std::string line(bytes, line_len);
  if (line.find('\0') != std::string::npos) abort();

  char out[64];
  int64_t v = 0;
  uint32_t h = 0;
  for (const char* key : {"cmd", "id", "addr", "path", "len", "buttons"}) {
    if (json_get_str(line.c_str(), key, out, sizeof out) != nullptr && std::strlen(out) >= sizeof out) abort();
    json_get_int(line.c_str(), key, &v);
    json_get_hex(line.c_str(), key, &h);
  }
  char esc[128];
  if (json_escape_string(line.c_str(), esc, sizeof esc) >= sizeof esc) abort();
  if (json_get_str(line.c_str(), "path", out, sizeof out) != nullptr && debug_path_check(out) == nullptr) {
    // An accepted path is relative and has no "." or ".." component.
    if (out[0] == '/') abort();
    const std::string p = std::string("/") + out + "/";
    if (p.find("/../") != std::string::npos || p.find("/./") != std::string::npos) abort();
  }
  char name[64];
  debug_request_name(line.c_str(), name, sizeof name);
  if (std::strcmp(name, "quit") == 0) return 0;
  const std::string reply = debug_server_run_request(line.c_str());
  if (!reply.empty() && reply.back() != '\n') abort();
  return 0;
}
