// The overlay capture store: writes the records of executed RAM pages as a
// JSON capture, hashes it, keeps a content-addressed copy in "<path>.d" and
// renames it over the capture path; optionally appends a history line and an
// immutable copy per new capture.
#include "interp/overlay_capture_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "interp/overlay_capture.h"
#include "support/bounded_text.h"
#include "support/fnv.h"

namespace {

// A page holds 1024 words, so its bits fill 32 words of an execution or dispatch bitmap.
constexpr uint32_t kPage = 4096;
constexpr uint32_t kWordsPerPage = kPage / 4;
constexpr size_t kBlock = 64 * 1024;
// 65536 map words of 32 bits give 2097152 bits, one for each 4-byte word. It is also the distance
// between the three segment planes.
constexpr uint32_t kPlaneWords = 65536;  // one bitmap: 8 MiB of words

// Changed under s_commit_mutex. A snapshot copies it under the lock and then works with the copy,
// so a path change does not affect a write already under way.
std::string s_capture_path;
// Never destroyed: a writer thread may still commit while the process exits.
std::mutex& s_commit_mutex = *new std::mutex;
int s_enabled = 0;
// Numbers are handed out from 1, so 0 in s_latest_commit_seq means that nothing has been committed
// yet.
std::atomic<uint32_t> s_snapshot_seq{0};
uint64_t s_latest_commit_seq = 0;
int s_history_enabled = 0;
std::string s_history_persist_dir;
std::string s_history_game_id;
std::string s_history_session;
std::string s_history_addendum;
uint32_t s_history_sequence = 0;
// Hash of the last capture recorded in the history. It counts only while s_history_written is set,
// so the initial 0 is not taken for a recorded hash.
uint64_t s_history_last_sig = 0;
int s_history_written = 0;

// Bit n lies in word n / 32 at position n % 32: n = 37 is bit 5 of map[1].
inline bool bit(const uint32_t* map, uint32_t n) { return (map[n >> 5] >> (n & 31)) & 1u; }


// Turns each 3 bytes into 4 characters through a small buffer and pads the tail with '='. A single
// byte 0x4D becomes "TQ==".
void write_base64(FILE* f, const uint8_t* p, size_t n) {
  static const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char out[4096];
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out[o++] = kAlpha[(v >> 18) & 63];
    out[o++] = kAlpha[(v >> 12) & 63];
    out[o++] = kAlpha[(v >> 6) & 63];
    out[o++] = kAlpha[v & 63];
    // The buffer is emptied at 4092 characters, so after the loop there is still room for the 4
    // characters of a padded tail.
    if (o >= sizeof out - 4) {
      std::fwrite(out, 1, o, f);
      o = 0;
    }
  }
  if (i < n) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0u);
    out[o++] = kAlpha[(v >> 18) & 63];
    out[o++] = kAlpha[(v >> 12) & 63];
    out[o++] = i + 1 < n ? kAlpha[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  std::fwrite(out, 1, o, f);
}

// Writes the word addresses of [off, off + size) whose bit is set in map
// (and in plane, when given), each ORed with tag.
void write_list(FILE* f, const uint32_t* map, const uint32_t* plane, uint32_t off, uint32_t size, uint32_t tag) {
  bool first = true;
  for (uint32_t a = off; a < off + size; a += 4) {
    const uint32_t n = a >> 2;
    // Addresses past the bitmap's 8 MiB have no bit, and reading on would run off the end of the
    // map.
    if (n >= kPlaneWords * 32) break;
    if (!bit(map, n) || (plane != nullptr && !bit(plane, n))) continue;
    // The tag selects the segment: word 0x00010000 with tag 0x80000000 is written as 0x80010000.
    // The comma goes before every entry but the first, which keeps the array valid JSON.
    std::fprintf(f, first ? "\"0x%08X\"" : ", \"0x%08X\"", a | tag);
    first = false;
  }
}

// Writes one JSON object for the RAM at [off, off + size). The size already includes the guard
// bytes, so the address lists cover the guard word too. The caller writes the comma between
// records.
void write_record(FILE* f, uint32_t off, uint32_t size, uint32_t guard, const uint32_t* dispatch,
                  const uint32_t* seg, const uint32_t* exec, const uint8_t* ram) {
  std::fputs("  {\n", f);
  std::fputs("    \"schema\": \"velkarion overlay capture v3\",\n", f);
  std::fprintf(f, "    \"load_addr\": \"0x%08X\",\n", (off & g_psx_ram_mask & 0x7FF000u) | 0x80000000u);
  std::fprintf(f, "    \"size\": %u,\n", size);
  std::fprintf(f, "    \"guard_bytes\": %u,\n", guard);
  std::fputs("    \"bytes_b64\": \"", f);
  write_base64(f, ram + off, size);
  std::fputs("\",\n", f);
  std::fputs("    \"executed_pcs\": [", f);
  write_list(f, exec, nullptr, off, size, 0x80000000u);
  std::fputs("],\n", f);
  std::fputs("    \"dispatch_entry_pcs\": [", f);
  write_list(f, dispatch, nullptr, off, size, 0x80000000u);
  std::fputs("],\n", f);
  std::fputs("    \"dispatch_entry_segments\": {", f);
  static const char* const kPlanes[3] = {"kuseg", "kseg0", "kseg1"};
  static const uint32_t kTags[3] = {0u, 0x80000000u, 0xA0000000u};
  for (int p = 0; p < 3; ++p) {
    std::fprintf(f, "%s\"%s\": [", p == 0 ? "" : ", ", kPlanes[p]);
    // An address is listed under a segment only when both its dispatch bit and its bit in that
    // segment's plane are set, so one entry can appear under several segments. Plane p begins p *
    // 65536 words into seg.
    write_list(f, dispatch, seg + static_cast<size_t>(p) * kPlaneWords, off, size, kTags[p]);
    std::fputs("]", f);
  }
  std::fputs("},\n", f);
  std::fputs("    \"function_entry_pcs\": [],\n", f);
  std::fputs("    \"seeds\": [", f);
  write_list(f, dispatch, nullptr, off, size, 0x80000000u);
  std::fputs("]\n", f);
  std::fputs("  }", f);
}

// 64-bit FNV-1a of a whole file in 64 KiB reads; 0 on any failure.
uint64_t hash_file(const std::string& path) {
  // An empty file gives the FNV start value, not 0. Callers take 0 as failure, so it must not be
  // used for anything else.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::vector<unsigned char> buf(kBlock);
  uint64_t h = PSX_FNV1A64_INIT;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) h = psx_fnv1a64_update(h, buf.data(), n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  return bad ? 0 : h;
}

// 1 identical, 0 different, -1 unreadable.
int files_equal(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  if (fa == nullptr) return -1;
  FILE* fb = std::fopen(b.c_str(), "rb");
  if (fb == nullptr) {
    std::fclose(fa);
    return -1;
  }
  std::vector<unsigned char> ba(kBlock), bb(kBlock);
  int result = 1;
  while (true) {
    const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (std::ferror(fa) || std::ferror(fb)) {
      result = -1;
      break;
    }
    // A short read without an error means the end of the file, so files of different length show
    // up here as na != nb. When both reads return 0, everything before them was equal.
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) {
      result = 0;
      break;
    }
    if (na == 0) break;
  }
  std::fclose(fa);
  std::fclose(fb);
  return result;
}

// Copies src to tmp (64 KiB pieces, flushed and synced) and renames it onto
// dst; the temporary file is removed on failure.
bool copy_file_atomic(const std::string& src, const std::string& tmp, const std::string& dst) {
  FILE* in = std::fopen(src.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(tmp.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  std::vector<unsigned char> buf(kBlock);
  bool ok = true;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
    if (std::fwrite(buf.data(), 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  // The data is synced before the rename, so that dst does not come to name a file whose contents
  // have not reached the disk. An existing dst is replaced in one step, or stays as it was on
  // failure.
  if (std::fflush(out) != 0 || ::fsync(fileno(out)) != 0) ok = false;
  if (std::fclose(out) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), dst.c_str()) != 0) ok = false;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

// The capture without whitespace outside JSON strings; false when the input
// ends inside a string or cannot be read.
bool compact_json(const std::string& path, std::string* out) {
  // The result is appended to out, which the caller passes in empty. Dropping the line breaks lets
  // a whole capture fit on one line of the history file.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<unsigned char> buf(kBlock);
  bool in_string = false;
  bool escaped = false;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = buf[i];
      if (in_string) {
        out->push_back(static_cast<char>(c));
        // A backslash shields the next byte, so the quote in \" does not end the string. Both
        // flags live outside the read loop, since a string or an escape may straddle two 64 KiB
        // blocks.
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
        out->push_back('"');
      } else if (!std::isspace(c)) {
        out->push_back(static_cast<char>(c));
      }
    }
  }
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  return !bad && !in_string;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20) {
      out += format_text("\\u%04X", c);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// Appends one record, which must bring its own line feed, and syncs it to disk.
bool append_line(const std::string& line) {
  const std::string& path = s_history_addendum;
  bool need_newline = false;
  if (FILE* r = std::fopen(path.c_str(), "rb")) {
    // If an earlier append was cut short, the file ends in the middle of a line. A line feed is
    // then added first, so the new record starts on its own line. On an empty file the seek fails
    // and nothing is added.
    if (std::fseek(r, -1, SEEK_END) == 0) {
      const int c = std::fgetc(r);
      need_newline = c != EOF && c != '\n';
    }
    std::fclose(r);
  }
  FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return false;
  bool ok = true;
  if (need_newline && std::fputc('\n', f) == EOF) ok = false;
  if (ok && std::fwrite(line.data(), 1, line.size(), f) != line.size()) ok = false;
  if (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0) ok = false;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// Returns the opening of a history line up to a trailing comma; the caller adds the last field and
// the closing brace. The reason is inserted as it stands, so it must be text that needs no JSON
// escaping.
std::string line_head(int version, const char* reason, uint64_t h) {
  return format_text(
      "{\"schema\":\"velkarion overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,"
      "\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
      version, s_history_game_id.c_str(), s_history_session.c_str(), s_history_sequence, reason,
      static_cast<unsigned long long>(h));
}

// Records one new capture in the history; the commit mutex is held.
void history_record(const std::string& copy, const char* reason, uint64_t h) {
  // The number advances even if the record then fails, so gaps in the sequence are possible.
  s_history_sequence += 1;
  if (reason == nullptr || reason[0] == '\0') reason = "snapshot";
  bool persist_failed = false;
  std::string line;
  if (!s_history_persist_dir.empty()) {
    const std::string name = format_text("%s/%s_%s_%04u_%016llX.json", s_history_persist_dir.c_str(),
                                 s_history_game_id.c_str(), s_history_session.c_str(), s_history_sequence,
                                 static_cast<unsigned long long>(h));
    const std::string tmp = format_text("%s.tmp-p%d", name.c_str(), static_cast<int>(::getpid()));
    if (copy_file_atomic(copy, tmp, name)) {
      line = line_head(2, reason, h) + "\"snapshot\":" + json_string(name) + "}\n";
    } else {
      std::fprintf(stderr, "velkarion: failed to persist overlay capture snapshot %s\n", name.c_str());
      persist_failed = true;
    }
  }
  // Reached with an empty line when no persist folder is set or the copy into it failed. The
  // record then embeds the whole capture (version 1) instead of naming a snapshot file (version
  // 2).
  if (line.empty()) {
    std::string body;
    if (!compact_json(copy, &body)) {
      std::fprintf(stderr, "velkarion: failed to append overlay capture history %s\n", s_history_addendum.c_str());
      return;
    }
    line = line_head(1, reason, h) + "\"captures\":" + body + "}\n";
  }
  if (!append_line(line)) {
    std::fprintf(stderr, "velkarion: failed to append overlay capture history %s\n", s_history_addendum.c_str());
    return;
  }
  // After a failed persist the hash is not remembered, so the same capture is recorded again next
  // time and gets another chance at its immutable copy.
  if (!persist_failed) {
    s_history_last_sig = h;
    s_history_written = 1;
  }
}

}  // namespace

extern "C" {

// A null or empty path selects the default name in the working directory. A path over the limit
// returns 0 and leaves the previous one in force. Success also starts the preservation writer,
// after the lock has been released.
int overlay_capture_set_path(const char* path) {
  if (path == nullptr || path[0] == '\0') path = "overlay_captures.json";
  const size_t len = std::strlen(path);
  if (len > OVERLAY_CAPTURE_PATH_MAX) {
    std::fprintf(stderr, "velkarion: overlay capture path is too long (%zu bytes)\n", len);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(s_commit_mutex);
    s_capture_path = path;
  }
  preserve_writer_start();
  return 1;
}

void overlay_capture_set_out_dir(const char* dir) {
  std::string path = format_text("%s/overlay_captures.json", dir != nullptr ? dir : ".");
  // Cut to the limit so that the length check in overlay_capture_set_path does not reject it.
  if (path.size() > OVERLAY_CAPTURE_PATH_MAX) path.resize(OVERLAY_CAPTURE_PATH_MAX);
  overlay_capture_set_path(path.c_str());
}

void overlay_capture_init(const char* dir) { overlay_capture_set_out_dir(dir); }

void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }
int overlay_capture_enabled(void) { return s_enabled; }
// This and the getters below return pointers into the module's own strings, which stay valid only
// until the next call that sets, configures or resets them.
const char* overlay_capture_path(void) { return s_capture_path.c_str(); }
const char* overlay_capture_addendum_path(void) { return s_history_addendum.c_str(); }
const char* overlay_capture_history_game_id(void) { return s_history_game_id.c_str(); }
const char* overlay_capture_history_session(void) { return s_history_session.c_str(); }

// Call this after the capture path is set, because the history file is placed in that path's
// folder and is not moved by a later path change. Each call begins a new session: the sequence and
// the remembered hash start over.
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
  std::lock_guard<std::mutex> lock(s_commit_mutex);
  s_history_enabled = enabled != 0;
  s_history_persist_dir.clear();
  s_history_sequence = 0;
  s_history_last_sig = 0;
  s_history_written = 0;
  std::string id = (game_id != nullptr && game_id[0] != '\0') ? game_id : "UNKNOWN";
  // The id becomes part of file names and of unescaped JSON text, so it is cut to 63 characters
  // and everything but letters, digits and '-' becomes '_': "AB 12.3" gives "AB_12_3".
  if (id.size() > 63) id.resize(63);
  for (char& c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  }
  s_history_game_id = id;
  if (persist_dir != nullptr && persist_dir[0] != '\0') s_history_persist_dir = persist_dir;
  // "caps/a.json" puts the history in "caps", a bare file name puts it in ".", and "/a.json"
  // leaves the folder empty, which yields a path in the root.
  const size_t slash = s_capture_path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : s_capture_path.substr(0, slash);
  if (folder.size() > 511) folder.resize(511);
  s_history_addendum = folder + "/overlay_captures.addendum.jsonl";
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  // UTC start time plus process id, so two processes started within the same second still get
  // different session names.
  s_history_session = format_text("%s-p%d", stamp, static_cast<int>(::getpid()));
  if (s_history_enabled) {
    std::printf("velkarion: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum.c_str(),
                s_history_persist_dir.empty() ? "" : "; immutable dir=", s_history_persist_dir.c_str());
    std::fflush(stdout);
  }
}

// fetch_add returns the old value, so the first number is 1. The numbers order snapshots by when
// they were requested, whichever thread finishes writing first.
uint64_t overlay_capture_next_seq(void) { return s_snapshot_seq.fetch_add(1) + 1; }

uint64_t overlay_capture_latest_seq(void) {
  std::lock_guard<std::mutex> lock(s_commit_mutex);
  return s_latest_commit_seq;
}

// Sets a page's bit when at least one word in it was executed. start and end are RAM offsets with
// end exclusive, clipped to the RAM size; an empty range leaves the bitmap cleared.
void capture_executed_pages(uint32_t* pages, uint32_t word_count, const uint32_t* exec, uint32_t start, uint32_t end,
                            int widen) {
  std::memset(pages, 0, static_cast<size_t>(word_count) * 4);
  const uint32_t ram = g_psx_ram_size;
  const uint32_t stop = end < ram ? end : ram;
  if (start >= stop) return;
  // Taking stop - 1 keeps an aligned end from pulling in the next page: a stop of 0x3000 gives
  // page 2 as the last.
  uint32_t last = (stop - 1) / kPage;
  // Widening considers one more page on each side where RAM has one. Such a neighbour still needs
  // an executed word of its own to be marked.
  if (widen && (last + 1) * kPage < ram) last += 1;
  uint32_t first = start / kPage;
  if (widen && start >= kPage) first -= 1;
  for (uint32_t p = first; p <= last; ++p) {
    if ((p >> 5) >= word_count) break;
    // Each page owns 32 bitmap words, so page 3 begins at exec[96].
    const uint32_t* words = exec + static_cast<size_t>(p) * (kWordsPerPage / 32);
    bool any = false;
    for (uint32_t i = 0; i < kWordsPerPage / 32 && !any; ++i) any = words[i] != 0;
    if (any) pages[p >> 5] |= 1u << (p & 31);
  }
}

// Joins adjacent marked pages in [first, end) into one record each. A run stops at the end of the
// window, so pages on both sides of a window boundary land in separate records. first_record is
// shared across the windows so that commas fall only between records.
void write_json_window(FILE* f, uint32_t first, uint32_t end, int* first_record, const uint32_t* pages,
                       const uint32_t* dispatch, const uint32_t* seg, const uint32_t* exec, const uint8_t* ram) {
  const uint32_t ram_size = g_psx_ram_size;
  uint32_t p = first;
  while (p < end) {
    if (!bit(pages, p)) {
      ++p;
      continue;
    }
    const uint32_t b = p;
    while (p < end && bit(pages, p)) ++p;
    const uint32_t e = p;
    const uint32_t off = b * kPage;
    uint32_t size = (e - b) * kPage;
    if (off + size > ram_size) continue;  // a page bit beyond RAM: nothing to write
    uint32_t guard = 0;
    // The word after the run is added as a guard when RAM still has one. Pages 2 and 3 give offset
    // 0x2000 and size 8192, or 8196 with the guard.
    if (static_cast<uint64_t>(e) * kPage + 4 <= ram_size) {
      guard = 4;
      size += 4;
    }
    // A page bit alone is not enough: a run without any executed or dispatched word produces no
    // record.
    bool marked = false;
    for (uint32_t a = off; a < off + size && !marked; a += 4) {
      marked = bit(exec, a >> 2) || bit(dispatch, a >> 2);
    }
    if (!marked) continue;
    if (*first_record) {
      *first_record = 0;
    } else {
      std::fputs(",\n", f);
    }
    write_record(f, off, size, guard, dispatch, seg, exec, ram);
  }
}

// Writes the capture to a temporary file, then files it under its hash, makes it the latest
// capture and records it in the history. Returns the hash, or 0 when there is no path or when the
// writing, the hashing or the hashed copy fails.
uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* pages, const uint32_t* dispatch,
                                   const uint32_t* seg, const uint32_t* exec, const uint8_t* ram, const char* reason,
                                   uint64_t seq) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s_commit_mutex);
    path = s_capture_path;
  }
  if (path.empty()) return 0;
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  // Process id and sequence number keep snapshots written at the same time from sharing a
  // temporary file.
  const std::string tmp = format_text("%s.%lu.%llu.tmp", path.c_str(), pid, static_cast<unsigned long long>(seq));
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fputs("[\n", f);
  int first_record = 1;
  uint32_t floor_page = g_overlay_region_floor / kPage;
  const uint32_t total = 32 * word_count;
  // Clamping to 16 and then to total keeps the three windows below in order and free of overlap. A
  // floor of 0x80000 is page 128, giving pages 0-15, 16-127 and 128 upwards.
  if (floor_page < 16) floor_page = 16;
  if (floor_page > total) floor_page = total;
  write_json_window(f, 0, total < 16 ? total : 16, &first_record, pages, dispatch, seg, exec, ram);
  write_json_window(f, 16, floor_page, &first_record, pages, dispatch, seg, exec, ram);
  write_json_window(f, floor_page, total, &first_record, pages, dispatch, seg, exec, ram);
  std::fputs("\n]\n", f);
  bool ok = std::ferror(f) == 0;
  if (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::remove(tmp.c_str());
    return 0;
  }
  // The file is read back and hashed before the lock is taken, so other commits wait only for the
  // filing steps below.
  const uint64_t h = hash_file(tmp);
  if (h == 0) {
    std::remove(tmp.c_str());
    return 0;
  }

  std::lock_guard<std::mutex> lock(s_commit_mutex);
  // The result of mkdir is not checked: the folder normally exists already, and if it could not be
  // made the copy below fails and reports it.
  const std::string dir = path + ".d";
  ::mkdir(dir.c_str(), 0755);
  std::string copy = format_text("%s/%016llX.json", dir.c_str(), static_cast<unsigned long long>(h));
  bool copy_failed = false;
  // Looks for a free name or an identical file. Equal content ends the search without a second
  // copy. A different or unreadable file under the same hash moves on to the suffixes -1, -2 and
  // so on.
  for (unsigned n = 1;; ++n) {
    struct stat st;
    if (::stat(copy.c_str(), &st) != 0) {
      const std::string ctmp = format_text("%s.%lu.%llu.tmp", copy.c_str(), pid, static_cast<unsigned long long>(seq));
      if (!copy_file_atomic(tmp, ctmp, copy)) {
        std::fprintf(stderr, "velkarion: ERROR: additive capture history write failed: %s\n", copy.c_str());
        copy_failed = true;
      }
      break;
    }
    if (files_equal(copy, tmp) == 1) break;
    copy = format_text("%s/%016llX-%u.json", dir.c_str(), static_cast<unsigned long long>(h), n);
  }
  // Snapshots can finish out of order. If number 5 arrives after 6 was committed, it keeps its
  // hashed copy but must not replace the newer capture at the main path.
  if (seq < s_latest_commit_seq) {
    std::remove(tmp.c_str());
  } else if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "velkarion: ERROR: latest capture write failed: %s\n", path.c_str());
  } else {
    s_latest_commit_seq = seq;
  }
  // The history record is built from the hashed copy, so without one there is nothing to record.
  // The main capture may have been replaced even though 0 is returned.
  if (copy_failed) return 0;
  if (!s_history_enabled) return h;
  // Only a repeat of the last recorded capture is skipped: the contents A, A, B, A produce three
  // records.
  if (s_history_written && h == s_history_last_sig) return h;
  history_record(copy, reason, h);
  return h;
}

// Captures the executed pages of [start, end), or returns 0 while capture is not active.
uint64_t overlay_capture_write_current(const char* reason, uint32_t start, uint32_t end, int widen) {
  if (!overlay_capture_is_active()) return 0;
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  std::vector<uint32_t> pages(words);
  capture_executed_pages(pages.data(), words, g_dirty_ram_exec_pc_bitmap, start, end, widen);
  // The live bitmaps and RAM are passed, not copies, so they must stay unchanged until the file is
  // written for bytes and address lists to agree.
  return write_and_commit_snapshot(words, pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                   &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap,
                                   memory_get_ram_ptr(), reason, overlay_capture_next_seq());
}

uint64_t overlay_capture_write_json(void) {
  // The range is all of RAM, so there are no neighbouring pages to widen into.
  return overlay_capture_write_current("shutdown-or-manual", 0, g_psx_ram_size, 0);
}

void overlay_capture_store_reset(void) {
  std::lock_guard<std::mutex> lock(s_commit_mutex);
  s_capture_path.clear();
  s_enabled = 0;
  // The counter and the latest committed number must be cleared together. With only the counter at
  // 0, new snapshots would look older than the last commit and would not reach the main path.
  s_snapshot_seq = 0;
  s_latest_commit_seq = 0;
  s_history_enabled = 0;
  s_history_persist_dir.clear();
  s_history_game_id.clear();
  s_history_session.clear();
  s_history_addendum.clear();
  s_history_sequence = 0;
  s_history_last_sig = 0;
  s_history_written = 0;
}

}  // extern "C"
