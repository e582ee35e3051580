// The launcher's update through the update script: the check at start-up,
// the download on INSTALL and the apply run that replaces the program after
// the launcher has ended; the JSON members of the script's result files; the
// release notes; and the update screen with the main menu's update line.
#include "launcher/kr_update.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_screens.h"
#include "support/paths.h"

#ifndef VELK_UPDATE_PUBLIC_KEY
#define VELK_UPDATE_PUBLIC_KEY ""
#endif

namespace kr {

// Runs the update script as a background process and shows what it reports. upd_spawn starts one
// run at a time and remembers its command in upd_mode; upd_tick then polls the process, reads the
// result files under update_dir and sets upd_state, by which UpdateScreen chooses between progress
// bar and buttons. Once the state is ready, upd_restart decides whether the staged files or the
// installed script do the apply run, starts it and ends the launcher. This one screen object
// serves every visit, so whoever opens it resets sel and scroll first.
UpdateScreen g_update;

namespace {

using VelkarionV4::host_path_exists;

// The script itself, its progress.json and check.json, and the staging folder all lie here, so the
// launcher and the script must agree on this place.
fs::path update_dir(const App& app) { return app.home / "update"; }

// The text split at line feeds; a line feed at the very end starts no
// further line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Example: U+20AC takes the three-byte branch and gives E2 82 AC. The largest value json_field
// passes is U+10FFFF, from a surrogate pair, which fits the last branch.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Four hexadecimal digits at text[at]; false when they are not.
bool hex4(const std::string& text, size_t at, uint32_t* out) {
  // The length is checked before any digit is read, so a text that ends inside an escape is
  // refused. *out is written only on success.
  if (at + 4 > text.size()) return false;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
    else return false;
  }
  *out = v;
  return true;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. from must not be empty, as an empty text is found everywhere and the
  // loop would not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// ---- Staged update check ------------------------------------------------------

constexpr size_t kMaxManifestBytes = size_t(1) << 20;

// A static inside the function exists from the first call on, so the key can be set or read even
// while other files' globals are still being built.
std::string& key_slot() {
  static std::string key = VELK_UPDATE_PUBLIC_KEY;
  return key;
}

bool from_hex(const std::string& hex, unsigned char* out, size_t size) {
  // The length must fit exactly, two digits for each byte: a 32-byte digest needs 64. The check of
  // got below also refuses a text whose conversion stopped early.
  if (hex.size() != size * 2) return false;
  size_t got = 0;
  return sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, &got, nullptr) == 0 && got == size;
}

// The SHA-256 of a file's bytes; false when it cannot be read.
bool file_sha256(const fs::path& path, unsigned char out[crypto_hash_sha256_BYTES]) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<char> buf(size_t(1) << 16);
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    const std::streamsize n = in.gcount();
    // The last block is usually short and ends the stream's good state, yet its bytes count, so
    // the hash goes by gcount and not by the state of the stream.
    if (n > 0) crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()), size_t(n));
  }
  // Reaching the end of the file sets only the eof and fail bits; bad means a read error, after
  // which the digest would cover just a part of the file.
  if (in.bad()) return false;
  crypto_hash_sha256_final(&st, out);
  return true;
}

// A manifest path: relative, without "." or ".." parts, so that only files
// of the staging folder are named.
bool safe_relative(const std::string& text) {
  if (text.empty() || text[0] == '/' || text.find('\\') != std::string::npos) return false;
  // The slashes become line feeds so that lines_of can cut the path into its parts: lib/../x gives
  // lib, .. and x and is refused, and a//b is refused for its empty part.
  for (const std::string& part : lines_of([&] {
         std::string t = text;
         std::replace(t.begin(), t.end(), '/', '\n');
         return t;
       }()))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

}  // namespace

const std::string& update_public_key() { return key_slot(); }

void set_update_public_key(const std::string& hex) { key_slot() = hex; }

bool staged_update_verified(const fs::path& staging, const std::string& public_key_hex) {
  // libsodium must be initialised before its other calls. It returns 1 when that was done earlier,
  // so only a negative value is a failure.
  if (sodium_init() < 0) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  if (!from_hex(trim(public_key_hex), pk, sizeof pk)) return false;

  // One byte more than allowed is read, so that a manifest over the limit shows by its size
  // instead of passing as a shortened text.
  const std::string manifest = read_text(staging / "manifest.txt", kMaxManifestBytes + 1);
  if (manifest.empty() || manifest.size() > kMaxManifestBytes) return false;
  unsigned char sig[crypto_sign_BYTES];
  if (!from_hex(trim(read_text(staging / "manifest.sig", 1024)), sig, sizeof sig)) return false;
  // The signature covers the exact bytes of the manifest, so it is checked on the untrimmed text,
  // and before any line of it is parsed or any file it names is opened.
  if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                                  pk) != 0)
    return false;

  // Every listed file must carry its digest, and the two files that run
  // must be listed.
  bool python = false, script = false;
  std::set<std::string> listed;
  for (const std::string& raw : lines_of(manifest)) {
    const std::string line = trim(raw);
    if (line.empty()) continue;
    const size_t gap = line.find_first_of(" \t");
    // The first blank must stand right behind the 64 digits of a SHA-256. A line without a blank
    // gives npos and is refused here too.
    if (gap != 64) return false;
    unsigned char want[crypto_hash_sha256_BYTES];
    if (!from_hex(line.substr(0, 64), want, sizeof want)) return false;
    std::string rel = trim(line.substr(gap));
    if (!rel.empty() && rel[0] == '*') rel.erase(0, 1);  // sha256sum's binary mark
    if (!safe_relative(rel)) return false;
    unsigned char got[crypto_hash_sha256_BYTES];
    if (!file_sha256(staging / rel, got) || sodium_memcmp(got, want, sizeof got) != 0) return false;
    python = python || rel == kStagedPython;
    script = script || rel == kStagedScript;
    // The paths are kept as written and compared as text with those of the folder walk below, so
    // the manifest must spell them relative to staging and with forward slashes.
    listed.insert(rel);
  }
  if (!python || !script) return false;

  // The staged interpreter reads files of its own folder (its library,
  // site hooks) that nobody names on its command line, so a file the
  // signed list does not name must not be there at all; nor may anything
  // other than plain files and folders.
  std::error_code ec;
  fs::recursive_directory_iterator it(staging, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a symbolic link is neither a folder nor a plain
    // file here and is refused, even when its target has the listed digest.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) return false;
    const std::string rel = it->path().lexically_relative(staging).generic_string();
    // These two cannot be covered by the manifest's own list: one is the list, the other its
    // signature.
    if (rel == "manifest.txt" || rel == "manifest.sig") continue;
    if (listed.count(rel) == 0) return false;
  }
  // An error ends the walk early, and then some entries were not looked at; the result is false in
  // that case.
  return !ec;
}

// ---- JSON members and release notes -------------------------------------------

std::string json_field(const std::string& text, const std::string& name) {
  // This is a text search, not a parser: the first match wins at whatever depth it stands, and the
  // colon must follow the name directly. Quotes inside a JSON string are escaped, so a name quoted
  // within the release notes does not match.
  const std::string needle = "\"" + name + "\":";
  const size_t at = text.find(needle);
  if (at == std::string::npos) return "";
  size_t p = at + needle.size();
  while (p < text.size() && text[p] == ' ') ++p;
  if (p >= text.size()) return "";

  if (text[p] != '"') {
    // Numbers, true, false and null come back as their text: "fraction": 0.42, gives 0.42. A list
    // or an object would be cut at its first comma or closing brace.
    size_t end = text.find_first_of(",}", p);
    if (end == std::string::npos) end = text.size();
    return trim(text.substr(p, end - p));
  }

  std::string out;
  size_t i = p + 1;
  while (i < text.size() && text[i] != '"') {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) {  // a backslash as the last character stays
      out += '\\';
      break;
    }
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': break;
      case 't': out += ' '; break;
      case 'u': {
        uint32_t cp = 0;
        if (!hex4(text, i, &cp)) {
          // Without four hexadecimal digits only the letter u is written, and the characters after
          // it are read as ordinary text.
          out += 'u';
          break;
        }
        i += 4;
        // A high surrogate with a low one after it is one code point above
        // U+FFFF; a lone surrogate is written as it stands.
        uint32_t low = 0;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u' &&
            hex4(text, i + 2, &low) && low >= 0xDC00 && low <= 0xDFFF) {
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600. The 6 added to i skips the backslash, the u and the four digits of the second
          // half.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        put_utf8(out, cp);
        break;
      }
      default: out += e; break;
    }
  }
  return out;
}

std::string notes_for(const std::string& notes, const std::string& lang) {
  static const std::map<std::string, std::string> heads = {
      {"## Deutsch", "de"}, {"## English", "en"}, {"## Français", "fr"}, {"## Español", "es"}, {"## Italiano", "it"},
  };
  std::map<std::string, std::string> sections;
  // Text before the first language heading counts as English.
  std::string current = "en";
  for (std::string line : lines_of(notes)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    // Only a whole line equal to one of the heads changes the section; any other heading stays in
    // the text as part of the current one.
    auto head = heads.find(line);
    if (head != heads.end()) {
      current = head->second;
      continue;
    }
    // A section comes into being with its first line, so a language heading with nothing below it
    // falls back to English.
    sections[current] += line + "\n";
  }
  if (auto it = sections.find(lang); it != sections.end()) return it->second;
  if (auto it = sections.find("en"); it != sections.end()) return it->second;
  return "";
}

std::string clean_notes(const std::string& section) {
  std::string out;
  for (const std::string& raw : lines_of(section)) {
    std::string line;
    // A line of nothing but #, blanks and tabs finds no position here and becomes an empty line,
    // which keeps the paragraphs apart.
    const size_t p = raw.find_first_not_of("# \t");
    if (p != std::string::npos) {
      const std::string src = raw[0] == '#' ? raw.substr(p) : raw;
      for (size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '*' || c == '`') continue;
        if (c == '[') {
          // A bracket counts as a link only with "](" and a closing parenthesis after it;
          // otherwise it is copied like any other character. So "## See [**log**](x)" becomes "See
          // log".
          const size_t mid = src.find("](", i + 1);
          const size_t close = mid == std::string::npos ? std::string::npos : src.find(')', mid + 2);
          if (close != std::string::npos) {
            // The link's text stays, without its emphasis marks either.
            for (size_t k = i + 1; k < mid; ++k)
              if (src[k] != '*' && src[k] != '`') line += src[k];
            i = close;
            continue;
          }
        }
        line += c;
      }
      // These characters are several bytes long in UTF-8, so they are replaced in the finished
      // line, after the loop has copied it byte by byte.
      replace_all(line, "\u2192", "->");
      replace_all(line, "\u2026", "...");
      replace_all(line, "\u2013", "-");
      replace_all(line, "\u2014", "-");
      replace_all(line, "\u00D7", "X");
      replace_all(line, "\u2022", "-");
    }
    out += line + "\n";
  }
  return out;
}

// ---- The update script --------------------------------------------------------

bool App::upd_spawn(const std::string& command) {
  const fs::path python = hd_python(*this);
  const fs::path script = update_dir(*this) / "updater.py";
  // A run still in progress refuses a second one, so upd_proc is not overwritten and two runs
  // started here do not write the same result files.
  if (upd_proc != nullptr || !host_path_exists(python) || !host_path_exists(script)) return false;
  upd_proc = start_background(home, {python.string(), script.string(), command, "--game", home.string()});
  upd_mode = command;
  return upd_proc != nullptr;
}

void App::upd_install() {
  // The state is set before the start, so the screen shows the bar at once, before the script has
  // written any progress.
  upd_state = "download";
  upd_fraction = 0;
  if (!upd_spawn("download")) upd_state = "failed";
}

void App::upd_restart() {
  // Files of a downloaded update run only once their signed digests match;
  // otherwise the installed script applies it.
  const fs::path staging = update_dir(*this) / "staging";
  fs::path python = hd_python(*this);
  fs::path script = update_dir(*this) / "updater.py";
  if (host_path_exists(staging / kStagedPython) && host_path_exists(staging / kStagedScript) &&
      staged_update_verified(staging, update_public_key())) {
    python = staging / kStagedPython;
    script = staging / kStagedScript;
  }
  // The script gets this process's id to wait for and the launcher's own path to start again
  // afterwards.
  sdl::Process* child = start_background(home, {python.string(), script.string(), "apply", "--game", home.string(),
                                                 "--wait-pid", std::to_string(::getpid()), "--relaunch",
                                                 self_exe.string()});
  if (child == nullptr) {
    upd_state = "failed";
    return;
  }
  // The apply run goes on alone: it waits for this process to end, then
  // replaces the program and starts it again.
  sdl::DestroyProcess(child);
  quit = true;
}

void App::upd_tick() {
  if (upd_proc == nullptr) return;
  const uint64_t now = screens_ticks();
  if (now < upd_poll + 250) return;
  upd_poll = now;

  const fs::path progress = update_dir(*this) / "progress.json";
  if (upd_mode == "download") {
    const std::string text = read_text(progress);
    if (!text.empty()) {
      // The script's own state word is taken over, such as unpack, which downloading() counts as
      // still busy.
      upd_state = json_field(text, "state");
      const double f = std::strtod(json_field(text, "fraction").c_str(), nullptr);
      // Progress outside 0 to 1 (or no number at all) is no progress to draw.
      upd_fraction = std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
    }
  }

  // The call does not block and is false while the script runs. The exit code is not asked for;
  // the result files alone decide.
  if (!sdl::WaitProcess(upd_proc, false, nullptr)) return;
  sdl::DestroyProcess(upd_proc);
  upd_proc = nullptr;

  if (upd_mode != "check") {
    // The file is read once more after the end, because the last state may have been written after
    // the read above. Anything but ready, a missing file included, counts as failed.
    upd_state = json_field(read_text(progress), "state");
    if (upd_state != "ready") upd_state = "failed";
    return;
  }

  const std::string text = read_text(update_dir(*this) / "check.json");
  // A check that did not work leaves the earlier answer in place and shows no message.
  if (json_field(text, "state") != "ok") return;
  upd_newer = json_field(text, "newer") == "true";
  upd_latest = json_field(text, "latest");
  upd_notes = clean_notes(notes_for(json_field(text, "notes"), lang()));
  // The screen opens by itself only over the main menu and only for a version not yet put off;
  // otherwise upd_line still offers it.
  if (upd_newer && store.get("update_seen") != upd_latest && screen == &g_main) {
    g_update.sel = 0;
    g_update.scroll = 0;
    go(&g_update);
  }
}

// ---- The update screen and the main menu's line -------------------------------

namespace {

bool downloading(const App& app) { return app.upd_state == "download" || app.upd_state == "unpack"; }

}  // namespace

void UpdateScreen::render(App& app) {
  if (auto it = app.art.images.find("plaster"); it != app.art.images.end()) app.backdrop(it->second);
  app.text(app.T("upd.title", {{"v", app.upd_latest}}), 160, 4, "yellow", "center", 1.0f);

  const std::vector<std::string> lines = app.wrap(app.upd_notes, 290, 0.55f);
  const int count = int(lines.size());
  // key() lets scroll grow without an upper limit, and this line brings it back: 30 lines allow at
  // most 18. With fewer than 12 lines the limit is negative and max makes it 0.
  scroll = std::max(0, std::min(scroll, count - 12));
  for (int j = 0; j < 12 && scroll + j < count; ++j)
    app.text(lines[size_t(scroll + j)], 15, 32 + 12.5f * float(j), "yellow", "left", 0.55f);
  if (count > 12) {
    if (scroll > 0) app.text("<", 306, 30, "orange", "left", 0.6f);
    if (scroll + 12 < count) app.text(">", 306, 168, "orange", "left", 0.6f);
  }

  if (downloading(app)) {
    const double f = std::isfinite(app.upd_fraction) ? std::clamp(app.upd_fraction, 0.0, 1.0) : 0.0;
    app.text(app.T("upd.loading", {{"p", std::to_string(int(f * 100))}}), 160, 196, "yellow", "center", 0.8f);
    const sdl::FRect frame{236, 884, 808, 24};
    const sdl::FRect trough{240, 888, 800, 16};
    // The bar is laid out at four times the scale of the text, so its middle at 640 lies under the
    // text's 160. A fraction of 0.5 fills 400 of the 800.
    const sdl::FRect fill{240, 888, float(f) * 200.0f * 4.0f, 16};
    sdl::SetRenderDrawColor(app.renderer, 107, 58, 26, 255);
    sdl::RenderFillRect(app.renderer, &frame);
    sdl::SetRenderDrawColor(app.renderer, 20, 8, 4, 220);
    sdl::RenderFillRect(app.renderer, &trough);
    sdl::SetRenderDrawColor(app.renderer, 255, 208, 56, 255);
    sdl::RenderFillRect(app.renderer, &fill);
    // The buttons are left out during a download, and with them their hit areas.
    return;
  }

  const std::string first = app.T(app.upd_state == "ready" ? "upd.restart" : "upd.install");
  if (app.upd_state == "failed") app.text(app.T("upd.failed"), 160, 186, "orange", "center", 0.7f);
  sel = std::min(sel, 1);
  app.text(first, 85, 210, sel == 0 ? "blue" : "orange", "center", 0.8f);
  app.text(app.T("upd.later"), 235, 210, sel == 1 ? "blue" : "orange", "center", 0.8f);
  for (int b = 0; b < 2; ++b) {
    // The callbacks take b by value because they run after this loop has ended. The second one
    // goes through key(), so both ways of choosing a button do the same.
    app.hit(b == 0 ? 15 : 165, 208, 140, 22, [this, b](App&) { sel = b; },
            [this, b](App& a) {
              sel = b;
              key(a, Key::Ok);
            });
  }
}

void UpdateScreen::key(App& app, Key k) {
  if (downloading(app)) {
    // Back only leaves the screen; the running script is not stopped, and upd_tick goes on
    // following it.
    if (k == Key::Back) app.back();
    return;
  }
  switch (k) {
    case Key::Left:
    case Key::Right: sel = 1 - sel; break;
    case Key::Down: scroll += 3; break;
    case Key::Up: scroll = std::max(0, scroll - 3); break;
    case Key::Ok:
      if (sel == 0) {
        if (app.upd_state == "ready") app.upd_restart();
        else app.upd_install();
        break;
      }
      [[fallthrough]];
    case Key::Back:
      // Putting the update off stores its version, so upd_tick opens the screen by itself again
      // only when the latest version is another one.
      app.set("update_seen", app.upd_latest);
      app.back();
      break;
    default: break;
  }
}

void App::upd_line() {
  if (!upd_newer) return;
  text(T("upd.available", {{"v", upd_latest}}), 160, 225, "yellow", "center", 0.8f);
  hit(40, 225, 240, 20, [](App&) {},
      [](App& a) {
        g_update.sel = 0;
        g_update.scroll = 0;
        a.go(&g_update);
      });
}

}  // namespace kr
