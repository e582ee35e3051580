// The launcher settings store ("launcher.ini") and the replace-through-a-
// temporary-file write used for every file the launcher writes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "launcher/kr_launcher.h"

namespace kr {

// Keeps the launcher's settings as pairs of texts and reads and writes the files behind them.
// load() puts the defaults of this table into values first and then lets the lines of the file
// override them; get() and b() answer from values, and save() writes all of them back. A key the
// table does not know therefore survives a load and a save.
const Setting kSettings[38] = {
    {"internal_resolution", "s", "1080p"},
    {"window_width", "i", "0"},
    {"fullscreen", "i", "0"},
    {"aspect_ratio", "s", "4:3"},
    {"vsync", "s", "on"},
    {"texture_filtering", "s", "nearest"},
    {"antialiasing", "b", "false"},
    {"crt_filter", "s", "raw"},
    {"scanlines", "b", "false"},
    {"scanline_strength", "f", "0.35"},
    {"perspective_texturing", "b", "false"},
    {"geometry_correction", "b", "false"},
    {"auto_skip_fmv", "b", "false"},
    {"rewind", "b", "true"},
    {"frequency", "i", "48000"},
    {"spu_hq", "b", "true"},
    {"hd_sprites", "b", "true"},
    {"hd_levels", "b", "true"},
    {"hd_hud", "b", "true"},
    {"hero_style", "s", "redraw"},
    {"start_level", "s", "off"},
    {"crt_sim", "b", "false"},
    {"crt_mask", "f", "0.5"},
    {"crt_bloom", "f", "0.35"},
    {"skip_intro", "b", "true"},
    {"skip_memcard", "b", "true"},
    {"language", "s", ""},
    {"fast_cd", "b", "true"},
    {"updates", "b", "true"},
    {"frame_blend", "s", "off"},
    {"ntsc_speed", "b", "true"},
    {"hd_mobile", "b", "false"},
    {"touch_show", "b", "true"},
    {"touch_size", "s", "100"},
    {"touch_alpha", "s", "70"},
    {"touch_pos", "s", "low"},
    {"share_events", "s", "ask"},
    {"install_id", "s", ""},
};

std::string trim(const std::string& text) {
  const char* ws = " \t\r\n";
  const size_t a = text.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  const size_t b = text.find_last_not_of(ws);
  return text.substr(a, b - a + 1);
}

std::string read_text(const fs::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // The last read of a file comes up short and puts the stream in a failed state, but gcount
    // still tells how many bytes arrived. The next pass gets none and ends the loop.
    in.read(buf, std::streamsize(std::min(sizeof buf, limit - out.size())));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    out.append(buf, size_t(got));
  }
  return out;
}

// The caller is told nothing of a failure: the old file then stays as it was, and a temporary file
// that was opened is removed.
void write_atomic(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = path.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    // One call may take only part of the text, so done moves on by what was taken. A signal before
    // the first byte (EINTR) just repeats the call.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  // The data reaches the disk before the rename, so a crash leaves either
  // the old file or the whole new one.
  if (ok && ::fsync(fd) != 0) ok = false;
  // The descriptor is closed whether or not the writing worked, and an error reported only now
  // also keeps the old file.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

std::string Store::get(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// Only the exact text true counts; 1, TRUE and a missing key are all false.
bool Store::b(const std::string& key) const { return get(key) == "true"; }

void Store::load() {
  for (const Setting& s : kSettings) values[s.key] = s.def;
  held.clear();
  const std::string text = read_text(path);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      const std::string key = trim(line.substr(0, eq));
      // A later line with the same key wins. Only the first = splits the line, so a = b=c gives a
      // the value b=c.
      values[key] = trim(line.substr(eq + 1));
      held.insert(key);
    }
    start = end + 1;
  }
}

void Store::save() const {
  std::string text = "# Korvalen launcher settings (written by the game's launcher)\n";
  // Values go out unescaped, so they must not hold a line feed: load() would end the value there.
  for (const auto& [k, v] : values) text += k + " = " + v + "\n";
  write_atomic(path, text);
}

}  // namespace kr
