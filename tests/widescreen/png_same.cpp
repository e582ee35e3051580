// velk_png_same <a.png> <b.png>: exits 0 when both files decode (stb_image)
// to pictures of the same size and pixels, 1 when they differ or one does not
// decode. Lets a CMake script test compare pictures rather than file bytes.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velk_png_same <a.png> <b.png>\n");
    return 2;
  }
  int wa = 0, ha = 0, wb = 0, hb = 0, n = 0;
  stbi_uc* a = stbi_load(argv[1], &wa, &ha, &n, 3);
  stbi_uc* b = stbi_load(argv[2], &wb, &hb, &n, 3);
  int rc = 0;
  if (a == nullptr || b == nullptr) {
    std::fprintf(stderr, "cannot decode %s\n", a == nullptr ? argv[1] : argv[2]);
    rc = 1;
  } else if (wa != wb || ha != hb) {
    std::fprintf(stderr, "sizes differ: %dx%d against %dx%d\n", wa, ha, wb, hb);
    rc = 1;
  } else if (std::memcmp(a, b, size_t(wa) * size_t(ha) * 3) != 0) {
    std::fprintf(stderr, "pixels differ\n");
    rc = 1;
  }
  stbi_image_free(a);
  stbi_image_free(b);
  return rc;
}
