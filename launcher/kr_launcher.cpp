// The application record's navigation and its texture cache.
#include "launcher/kr_launcher.h"

#include "host/sdl_adapter.h"

namespace kr {

void App::go(Screen* s) {
  if (screen != nullptr) stack.push_back(screen);
  screen = s;
}

void App::back() {
  if (stack.empty()) return;
  screen = stack.back();
  stack.pop_back();
}

void App::drop_textures() {
  for (auto& [image, tex] : textures)
    if (tex != nullptr) sdl::DestroyTexture(tex);
  textures.clear();
  backdrops.clear();
}

}  // namespace kr
