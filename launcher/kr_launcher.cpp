// The application record's navigation and its texture cache.
#include "launcher/kr_launcher.h"

#include "host/sdl/sdl_adapter.h"

namespace kr {

void App::go(Screen* s) {
  // Only the pointer is stored, and neither go nor back deletes a screen, so a screen must stay
  // alive while it is on the stack.
  if (screen != nullptr) stack.push_back(screen);
  screen = s;
}

void App::back() {
  // On the first screen the stack is empty and the call changes nothing, so screen never becomes
  // null here.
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

sdl::Process* start_background(const fs::path& cwd, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The argument array must end in a null pointer. Its entries point into the strings of args, so
  // both have to live until the process is created.
  argv.push_back(nullptr);
  const std::string dir = cwd.string();
  const sdl::PropertiesID props = sdl::CreateProperties();
  sdl::SetPointerProperty(props, sdl::PROP_PROCESS_CREATE_ARGS_POINTER, argv.data());
  sdl::SetStringProperty(props, sdl::PROP_PROCESS_CREATE_WORKING_DIRECTORY_STRING, dir.c_str());
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDIN_NUMBER, sdl::PROCESS_STDIO_NULL);
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDOUT_NUMBER, sdl::PROCESS_STDIO_NULL);
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDERR_NUMBER, sdl::PROCESS_STDIO_NULL);
  // A background process reports no real exit code through SDL, so success has to be judged
  // another way.
  sdl::SetBooleanProperty(props, sdl::PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN, true);
  sdl::Process* child = sdl::CreateProcessWithProperties(props);
  sdl::DestroyProperties(props);
  return child;
}

}  // namespace kr
