// The sprite decoder: the first byte picks the width class of the distance
// table's first bytes, the rest is the sprite file; the engine file is a
// fixed table of small distances.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "launcher/kr_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  std::vector<uint8_t> engine(72 + 32);
  for (size_t i = 0; i < engine.size(); ++i) engine[i] = uint8_t((i * 7 + data[0]) % 24);
  const kr::Bytes file(data + 1, data + size);
  kr::SpriteFrames frames;
  std::string err;
  kr::decode_sprites(file, engine, kr::kEngineBase + (data[0] & 31), frames, &err);
  for (const auto& [n, img] : frames.frames) {
    if (img.rgba.size() != size_t(img.w) * img.h * 4) __builtin_trap();
    img.crop_alpha();
  }
  return 0;
}
