/*
 * Turns the text of a cue sheet into lists of files and tracks and finds the named files on disk.
 * parse_cue_sheet opens the sheet and hands it to parse_cue_stream, which carries a small state
 * from line to line: FILE opens a context, TRACK starts a pending track, and INDEX 01 completes it
 * and adds it to the list. The order of lines therefore decides what a PREGAP, POSTGAP or INDEX
 * belongs to. The CueSheet queries work only on the finished lists.
 */
#include "devices/cue_sheet.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace VelkarionV4 {

namespace fs = std::filesystem;

namespace {

// Changes characters one for one, so a position found in the upper-cased line is also valid in the
// original. The cast is needed because toupper is undefined for negative char values.
std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A second has 75 sectors and a minute 4500, so 00:02:00 becomes 150.
uint32_t msf_to_sectors(int mm, int ss, int ff) {
  // Not range-checked: a sheet's odd values wrap like the unsigned field.
  int64_t v = int64_t(mm) * 4500 + int64_t(ss) * 75 + int64_t(ff);
  return static_cast<uint32_t>(v);
}

// Length of the FILE keyword at the start of the (upper-cased, leading-space
// trimmed) line, or 0 when the line's first keyword is not FILE. CDTEXTFILE
// counts as a FILE line too: it names a file that is not a BINARY track, so
// it makes the sheet one with a non-binary FILE.
size_t file_keyword_length(const std::string& u, size_t start) {
  size_t end = start;
  while (end < u.size() && !is_space(u[end]) && u[end] != '"') ++end;
  std::string word = u.substr(start, end - start);
  if (word == "FILE" || word == "CDTEXTFILE") return word.size();
  return 0;
}

// Leaves pos just behind the word, ready for the next call. At the end of the line word is empty
// and the result is false.
bool next_word(const std::string& line, size_t& pos, std::string& word) {
  while (pos < line.size() && is_space(line[pos])) ++pos;
  size_t start = pos;
  while (pos < line.size() && !is_space(line[pos])) ++pos;
  word = line.substr(start, pos - start);
  return !word.empty();
}

}  // namespace

// Compares exactly, so the mode must already be upper-case, as parse_cue_stream supplies it. Modes
// not listed give 0.
uint32_t cue_mode_sector_size(const std::string& mode) {
  if (mode == "AUDIO" || mode == "MODE1/2352" || mode == "MODE2/2352") return 2352;
  if (mode == "MODE1/2048") return 2048;
  return 0;
}

// A single missing or non-binary file rules out the whole sheet.
bool CueSheet::usable() const {
  if (!parsed || files.empty()) return false;
  for (const CueFileRef& f : files)
    if (!f.binary || !f.exists) return false;
  return true;
}

bool CueSheet::has_non_binary_file() const {
  for (const CueFileRef& f : files)
    if (!f.binary) return true;
  return false;
}

// The file of the first data track. Index 0 is also the answer when there is no such track, even
// if files is empty.
size_t CueSheet::data_file_index() const {
  for (const CueTrackRef& t : tracks)
    if (!t.audio && t.file_index < files.size()) return t.file_index;
  return 0;
}

// Tries the name as written and then looks for one that differs only in case, so a sheet naming
// GAME.BIN finds game.bin on a case-sensitive file system. Only the last path component is matched
// this way; the directories must exist as spelled.
fs::path resolve_cue_relative_file(const fs::path& directory, const std::string& name) {
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  fs::path rel(n);
  fs::path candidate = rel.is_absolute() ? rel : directory / rel;
  std::error_code ec;
  if (fs::exists(candidate, ec)) return candidate;
  fs::path parent = candidate.parent_path();
  ec.clear();
  if (fs::is_directory(parent, ec)) {
    const std::string want = upper(candidate.filename().string());
    fs::directory_iterator it(parent, ec), end;
    while (!ec && it != end) {
      const std::string have = upper(it->path().filename().string());
      if (have.size() == want.size() && have == want) return it->path();
      it.increment(ec);
    }
  }
  // Nothing matched. The path is returned all the same, so callers have to test whether it exists.
  return candidate;
}

// The extension is given with its dot, as in ".cue", because path::extension includes it.
bool path_has_extension_ci(const fs::path& path, const char* extension) {
  const std::string ext = path.extension().string();
  const size_t n = std::strlen(extension);
  if (ext.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(ext[i])) !=
        std::toupper(static_cast<unsigned char>(extension[i])))
      return false;
  return true;
}

CueSheet parse_cue_stream(std::istream& in, const fs::path& dir) {
  CueSheet sheet;
  sheet.parsed = true;

  int32_t pending = -1;
  bool pending_audio = false;
  std::string pending_mode;
  uint32_t pending_pregap = 0;
  uint32_t pending_index00 = 0;
  bool pending_has_index00 = false;
  int32_t last_track = -1;

  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the line feed, so sheets with CRLF endings leave a carriage return
    // behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string u = upper(line);

    size_t start = 0;
    while (start < u.size() && is_space(u[start])) ++start;
    const size_t kw = file_keyword_length(u, start);
    if (kw != 0) {
      // Every FILE line, used or skipped, starts a new file context.
      pending = -1;
      pending_pregap = 0;
      pending_index00 = 0;
      pending_has_index00 = false;
      last_track = -1;

      size_t pos = start + kw;
      std::string name;
      const size_t quote = line.find('"', pos);
      // Quotes allow spaces in the name. Without them the name ends at the first space and the
      // next word is taken as the type.
      if (quote != std::string::npos) {
        const size_t close = line.find('"', quote + 1);
        if (close == std::string::npos) continue;
        name = line.substr(quote + 1, close - quote - 1);
        if (name.empty()) continue;
        pos = close + 1;
      } else if (!next_word(line, pos, name)) {
        continue;
      }
      std::string type;
      next_word(line, pos, type);

      CueFileRef ref;
      ref.name = name;
      // A missing type leaves the string empty, and the file then counts as not binary.
      ref.binary = upper(type) == "BINARY";
      ref.resolved = resolve_cue_relative_file(dir, name);
      std::error_code ec;
      ref.exists = fs::exists(ref.resolved, ec) && !fs::is_directory(ref.resolved, ec);
      sheet.files.push_back(std::move(ref));
      continue;
    }

    int a = 0, b = 0, c = 0, d = 0;
    char word[32] = {};
    // The leading space in the format skips any indentation, and matching the upper-cased line
    // makes keywords case-insensitive. The width of 31 leaves room for the terminator in word.
    if (std::sscanf(u.c_str(), " TRACK %d %31s", &a, word) == 2) {
      pending = a;
      pending_audio = std::strstr(word, "AUDIO") != nullptr;
      pending_mode = word;
      pending_pregap = 0;
      pending_index00 = 0;
      pending_has_index00 = false;
      last_track = -1;
    } else if (std::sscanf(u.c_str(), " PREGAP %d:%d:%d", &a, &b, &c) == 3) {
      // Counts only between a TRACK line and its INDEX 01, while the track is still pending.
      if (pending >= 1) pending_pregap = msf_to_sectors(a, b, c);
    } else if (std::sscanf(u.c_str(), " POSTGAP %d:%d:%d", &a, &b, &c) == 3) {
      // POSTGAP comes after the indexes, so it is applied to the track just added and ignored once
      // a new TRACK or FILE line has reset last_track.
      if (last_track != -1 && !sheet.tracks.empty() && sheet.tracks.back().number == last_track)
        sheet.tracks.back().postgap = msf_to_sectors(a, b, c);
    } else if (std::sscanf(u.c_str(), " INDEX %d %d:%d:%d", &a, &b, &c, &d) == 4) {
      if (pending < 1 || sheet.files.empty()) continue;
      const uint32_t pos = msf_to_sectors(b, c, d);
      if (a == 0) {
        // Held back until INDEX 01 creates the track; an INDEX 00 alone adds nothing.
        pending_index00 = pos;
        pending_has_index00 = true;
      } else if (a == 1) {
        CueTrackRef t;
        t.number = pending;
        t.audio = pending_audio;
        t.mode = pending_mode;
        t.sector_size = cue_mode_sector_size(pending_mode);
        t.file_index = sheet.files.size() - 1;
        t.index01 = pos;
        t.index00 = pending_has_index00 ? pending_index00 : 0;
        t.has_index00 = pending_has_index00;
        t.pregap = pending_pregap;
        t.postgap = 0;
        sheet.tracks.push_back(t);
        last_track = pending;
        // Clears the pending track, so INDEX 02 and higher, or a repeated INDEX 01, do not add it
        // again.
        pending = -1;
      }
    }
  }
  return sheet;
}

CueSheet parse_cue_sheet(const fs::path& path) {
  // Only regular files are opened: a FIFO or device would block or never end.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return CueSheet{};
  std::ifstream in(path);
  if (!in) return CueSheet{};
  // File names in the sheet are relative to the directory the sheet is in, not to the working
  // directory.
  return parse_cue_stream(in, path.parent_path());
}

}  // namespace VelkarionV4
