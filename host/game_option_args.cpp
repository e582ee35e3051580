#include "host/game_option_args.h"

#include <algorithm>
#include <climits>

namespace {

int32_t cut_to_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

GameOptionArgs game_option_args(const VelkarionV4::GameOptions& options) {
  GameOptionArgs out;
  for (const VelkarionV4::GameOption& o : options.options) {
    if (out.count == INT32_MAX) break;
    out.addrs.push_back(o.addr);
    out.sizes.push_back(static_cast<uint8_t>(o.size == 2 ? 2 : 1));
    out.name_texts.push_back(o.name);
    if (o.has_range) {
      out.mins.push_back(cut_to_i32(o.min));
      out.maxs.push_back(cut_to_i32(o.max));
    } else {
      // Without a range the field's width bounds the value at both ends: a
      // stored value always fits the one or two bytes written back.
      out.mins.push_back(0);
      out.maxs.push_back(o.size == 2 ? 0xFFFF : 0xFF);
    }
    ++out.count;
  }
  // The texts are in place now: their pointers stay valid while out lives
  // (moving the record keeps the strings' buffers).
  for (const std::string& n : out.name_texts) out.names.push_back(n.c_str());
  return out;
}
