/*
 * Reads one number, the field-of-view scale, from a TOML document: the helper throws for a bad
 * value, and the C entry point turns an exception into one line on standard error and 1.0, so none
 * crosses the C boundary.
 */
#include "config/projection_scale_config.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <toml.hpp>

#include "config/toml_file.h"

namespace {

double read_fov_scale(const char* path) {
  const toml::value doc = VelkarionV4::parse_toml_file(path != nullptr ? path : "");
  if (!doc.contains("video")) return 1.0;
  const toml::value& video = toml::find(doc, "video");
  if (!video.contains("fov_scale")) return 1.0;
  const toml::value& v = toml::find(video, "fov_scale");
  double scale = 0.0;
  if (v.is_integer()) {
    scale = static_cast<double>(v.as_integer());
  } else if (v.is_floating()) {
    scale = v.as_floating();
  } else {
    throw std::runtime_error("must be a number");
  }
  // 8.0 itself passes, while 0, negative numbers, infinity and NaN are refused; TOML can spell the
  // last two as inf and nan.
  if (!std::isfinite(scale) || !(scale > 0.0) || scale > 8.0) {
    throw std::runtime_error("must be > 0 and <= 8");
  }
  return scale;
}

}  // namespace

extern "C" double psx_projection_scale_load_config(const char* path) {
  try {
    return read_fov_scale(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkarion: [video] fov_scale ignored (%s); using 1.0 (faithful)\n",
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "velkarion: [video] fov_scale ignored (%s); using 1.0 (faithful)\n",
                 "unknown error");
  }
  return 1.0;
}
