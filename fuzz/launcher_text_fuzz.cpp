// The launcher's text readers: launcher.ini, game.toml (and the entry
// address and slot folder read from it), a remembered-disc file, a save
// slot thumbnail, and the UTF-8 decoder. The first byte picks the reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "launcher/kr_launcher.h"

namespace {

// The launcher home of one input: made before and removed after each input,
// so that no folder is left when the fuzzer is stopped between inputs.
const std::filesystem::path& home() {
  static const std::filesystem::path dir = "/tmp/velk-fuzz-krtext-" + std::to_string(getpid());
  return dir;
}

struct Home {
  Home() { std::filesystem::create_directories(home() / "openbios"); }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(home(), ec);
  }
};

void put(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Home scope;
  kr::Ctx ctx;
  ctx.home = home();
  ctx.dir = home();
  switch (data[0] % 5) {
    case 0: {
      ctx.store.path = home() / "launcher.ini";
      put(ctx.store.path, data + 1, size - 1);
      ctx.store.load();
      break;
    }
    case 1: {
      ctx.game = kr::read_game_toml(text);
      kr::slot_path(ctx, 11, "pst");
      kr::entry_pc(ctx);
      break;
    }
    case 2: {
      put(kr::disc_cfg(ctx, "SCES-04472"), data + 1, size - 1);
      kr::find_disc(ctx, "SCES-04472");
      break;
    }
    case 3: {
      put(kr::slot_path(ctx, 0, "pst"), data, 1);
      put(kr::slot_path(ctx, 0, "thumb"), data + 1, size - 1);
      for (const kr::State& s : kr::list_states(ctx))
        if (s.thumb.rgba.size() != size_t(s.thumb.w) * s.thumb.h * 4) __builtin_trap();
      break;
    }
    default:
      kr::utf32(text);
      break;
  }
  return 0;
}
