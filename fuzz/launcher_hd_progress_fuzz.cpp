// The HD download script's progress file ("progress.json"), which the
// launcher reads while the script may be halfway through writing it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/kr_hd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kr::HdStatus s = kr::hd_parse(text);
  if (!std::isfinite(s.fraction)) std::abort();
  if (kr::hd_field(text, "eta").empty() && s.eta != -1) std::abort();
  // Every member found is a piece of the text.
  for (const std::string* v : {&s.state, &s.phase, &s.error})
    if (!v->empty() && text.find(*v) == std::string::npos) std::abort();
  return 0;
}
