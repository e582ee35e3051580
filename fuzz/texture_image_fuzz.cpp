// libFuzzer target: the replacement-image decoder (PNG, JPEG, WebP) on
// arbitrary bytes, with the header probe and a small and a large budget.
// Every outcome is an image of the probed size or a refusal, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "enhance/texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint64_t budget : {uint64_t{1} << 16, uint64_t{64} << 20}) {
    TextureImageProbe probe{};
    std::string error;
    const bool probed = texture_image_probe(data, size, budget, &probe, &error);
    DecodedTextureImage image;
    const bool decoded = texture_image_decode(data, size, budget, &image, &error);
    if (decoded && (!probed || image.width != probe.width || image.height != probe.height ||
                    image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4))
      std::abort();
    if (!decoded && (image.width != 0 || !image.pixels.empty() || error.empty())) std::abort();
  }
  return 0;
}
