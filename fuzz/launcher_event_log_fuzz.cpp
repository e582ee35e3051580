// The game's event log as the launcher's uploader reads it: the input is
// the live log of a scratch home; with no Python there, nothing is sent and
// every line worth sending must come back in the queue, each one a single
// JSON object. The input is also checked as one event line, and as a text
// made into a JSON string.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher/kr_events.h"
#include "launcher/kr_launcher.h"

namespace {

namespace fs = std::filesystem;

const fs::path& home() {
  static const fs::path dir = "/tmp/velk-fuzz-krevents-" + std::to_string(getpid());
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)kr::event_line_ok(text);
  if (!kr::event_line_ok("{\"v\":" + kr::json_string(text) + "}")) {
    // Only text that is not UTF-8 may fail once made a JSON string.
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) std::abort();
  }

  std::error_code ec;
  fs::create_directories(home(), ec);
  if (FILE* f = std::fopen((home() / "korvalen_events.jsonl").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  kr::events_upload(home(), "0123456789abcdef0123456789abcdef", home() / "no-python");
  const std::string queue = kr::read_text(home() / "korvalen_events.sending.jsonl");
  size_t start = 0;
  while (start < queue.size()) {
    size_t end = queue.find('\n', start);
    if (end == std::string::npos) std::abort();  // every queued line ends in a line feed
    const std::string line = queue.substr(start, end - start);
    if (line.size() > kr::kBatchBytes || !kr::event_line_ok(line)) std::abort();
    start = end + 1;
  }
  fs::remove_all(home(), ec);
  return 0;
}
