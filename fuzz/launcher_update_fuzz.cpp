// The update script's result files ("check.json", "progress.json") as the
// launcher reads them, and the release notes they carry down to the lines
// the update screen shows.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/kr_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"state", "newer", "latest", "fraction", "version"}) {
    const std::string v = kr::json_field(text, name);
    // A plain value is a piece of the text.
    const size_t at = text.find(std::string("\"") + name + "\":");
    if (at != std::string::npos) {
      const size_t p = text.find_first_not_of(' ', at + std::string(name).size() + 3);
      if (p != std::string::npos && text[p] != '"' && text.find(v) == std::string::npos) std::abort();
    }
  }
  for (const char* lang : {"en", "de", "it"}) {
    const std::string notes = kr::clean_notes(kr::notes_for(kr::json_field(text, "notes"), lang));
    if (notes.find_first_of("*`") != std::string::npos) std::abort();
    if (!notes.empty() && notes.back() != '\n') std::abort();
  }
  return 0;
}
