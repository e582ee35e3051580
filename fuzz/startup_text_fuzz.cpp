// libFuzzer target: the start-up's readers of text from outside the
// program: the command line (the input split at NUL bytes into arguments),
// the environment switches of the settings transfers (every variable reads
// the input's first line), SYSTEM.CNF's boot line and the supersampling
// factor. Every input must end in a record, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/device_startup.h"
#include "host/host_settings.h"
#include "host/settings_apply.h"
#include "host/startup_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> args = {"velkarion"};
  size_t start = 0;
  while (start <= text.size() && args.size() < 64) {
    const size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  const std::string value = text.substr(0, text.find_first_of("\n\0", 0, 2));
  const EnvLookup env = [&value](const char*) -> const char* { return value.c_str(); };
  StartupOptions options = startup_options_parse(int(argv.size()), argv.data(), env);
  PsxNetplayConfig netplay;
  psx_netplay_config_defaults(&netplay);
  startup_options_apply_netplay(options, &netplay);

  host_settings_reset();
  settings_apply_env_overrides(env);
  StartupChoices choices;
  VideoAfterGpuOptions video;
  settings_apply_video_after_gpu(&choices, video, env);

  (void)startup_boot_file_from_system_cnf(text);
  int milli = 0;
  (void)startup_parse_supersample(value.c_str(), &milli);
  return 0;
}
