// The upload of the game's event log (see kr_events.h). Lines move from a
// live log to its moving name (the claim, by rename, which separates the
// uploader from the game that appends to the live log), from there to the
// home's sending file, the only queue, and leave the queue by being sent,
// by a refusal of their batch, or by being malformed or too long.
#include "launcher/kr_events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "host/sdl_adapter.h"
#include "launcher/kr_hd.h"
#include "launcher/kr_launcher.h"

#ifndef VELK_EVENTS_HOST
#define VELK_EVENTS_HOST "127.0.0.1"
#endif

namespace kr {

namespace {

constexpr const char* kLive = "korvalen_events.jsonl";
constexpr const char* kMoving = "korvalen_events.moving.jsonl";
constexpr const char* kSending = "korvalen_events.sending.jsonl";
constexpr const char* kBatch = "korvalen_events.batch.json";

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// ---- A strict JSON reader that only checks ----------------------------------

struct JsonCheck {
  const char* p;
  const char* end;

  void ws() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  bool lit(const char* word) {
    const size_t n = std::strlen(word);
    if (size_t(end - p) < n || std::memcmp(p, word, n) != 0) return false;
    p += n;
    return true;
  }
  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  // One UTF-8 sequence (shortest form, no surrogates, at most U+10FFFF).
  bool utf8() {
    const auto b0 = static_cast<unsigned char>(*p);
    int n;
    uint32_t cp, min;
    if (b0 < 0x80) {
      ++p;
      return true;
    } else if ((b0 & 0xE0) == 0xC0) {
      n = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      const auto b = static_cast<unsigned char>(p[i]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
    return true;
  }
  bool string() {
    if (p >= end || *p != '"') return false;
    ++p;
    while (p < end) {
      const char c = *p;
      if (c == '"') {
        ++p;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (++p >= end) return false;
        const char e = *p++;
        if (e == 'u') {
          if (end - p < 4 || !hex(p[0]) || !hex(p[1]) || !hex(p[2]) || !hex(p[3])) return false;
          p += 4;
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
          return false;
        }
        continue;
      }
      if (!utf8()) return false;
    }
    return false;
  }
  bool digits() {
    const char* s = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p > s;
  }
  bool number() {
    if (p < end && *p == '-') ++p;
    if (p < end && *p == '0') {
      ++p;
    } else if (!digits()) {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    return true;
  }
  bool value(int depth) {
    ws();
    if (p >= end) return false;
    switch (*p) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return lit("true");
      case 'f':
        return lit("false");
      case 'n':
        return lit("null");
      default:
        return number();
    }
  }
  bool object(int depth) {
    if (depth > kEventDepth) return false;
    ++p;  // '{'
    ws();
    if (p < end && *p == '}') {
      ++p;
      return true;
    }
    for (;;) {
      ws();
      if (!string()) return false;
      ws();
      if (p >= end || *p != ':') return false;
      ++p;
      if (!value(depth)) return false;
      ws();
      if (p >= end) return false;
      if (*p == '}') {
        ++p;
        return true;
      }
      if (*p != ',') return false;
      ++p;
    }
  }
  bool array(int depth) {
    if (depth > kEventDepth) return false;
    ++p;  // '['
    ws();
    if (p < end && *p == ']') {
      ++p;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      ws();
      if (p >= end) return false;
      if (*p == ']') {
        ++p;
        return true;
      }
      if (*p != ',') return false;
      ++p;
    }
  }
};

// ---- Claiming the logs ----------------------------------------------------------

// Appends the whole of from to the file to, all or nothing: on any failure
// the file to is cut back to its old length. A line cut short at the end
// of to is ended first, so that two logs never merge into one line.
bool append_file(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  const int fd = ::open(to.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  const off_t old_size = st.st_size;
  auto put = [fd](const char* data, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      data += w;
      n -= size_t(w);
    }
    return true;
  };
  bool ok = true;
  bool first = true;
  std::vector<char> buf(size_t(1) << 16);
  while (ok) {
    in.read(buf.data(), std::streamsize(buf.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (first && old_size > 0) {
      char last = '\n';
      if (::pread(fd, &last, 1, old_size - 1) != 1) ok = false;
      else if (last != '\n') ok = put("\n", 1);
    }
    first = false;
    if (ok) ok = put(buf.data(), size_t(got));
  }
  if (in.bad()) ok = false;
  if (!ok && ::ftruncate(fd, old_size) != 0) {
    // Nothing more can be done: the moving file stays and is queued again.
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Claims the live log of folder and queues it in the home's sending file.
void claim(const fs::path& folder, const fs::path& sending) {
  const fs::path live = folder / kLive, moving = folder / kMoving;
  std::error_code ec;
  if (!file_exists(moving) && file_exists(live)) fs::rename(live, moving, ec);
  if (!file_exists(moving)) return;
  if (append_file(moving, sending)) remove_file(moving);
}

// ---- Reading the queue ------------------------------------------------------------

// Splits the sending file into the lines worth sending. A line longer than
// a whole batch can hold is dropped while reading, without keeping it.
struct LineSplitter {
  std::vector<std::string> kept;
  std::string buf;
  bool overlong = false;
  bool blank_tail = false;  // buf was cut back to its content; only blanks may follow

  void add(const char* s, size_t n) {
    if (overlong || n == 0) return;
    if (blank_tail) {
      for (size_t i = 0; i < n; ++i) {
        if (!blank(s[i])) {
          overlong = true;
          buf.clear();
          return;
        }
      }
      return;
    }
    buf.append(s, n);
    if (buf.size() > kBatchBytes) {
      size_t len = buf.size();
      while (len > 0 && blank(buf[len - 1])) --len;
      if (len > kBatchBytes) {
        overlong = true;
        buf.clear();
        buf.shrink_to_fit();
      } else {
        buf.resize(len);
        blank_tail = true;
      }
    }
  }
  void end_line() {
    if (!overlong) {
      size_t len = buf.size();
      while (len > 0 && blank(buf[len - 1])) --len;
      buf.resize(len);
      if (buf.size() >= 3 && buf.front() == '{' && buf.back() == '}' && event_line_ok(buf)) kept.push_back(buf);
    }
    buf.clear();
    overlong = blank_tail = false;
  }
};

std::vector<std::string> read_queue(const fs::path& sending) {
  LineSplitter split;
  std::ifstream in(sending, std::ios::binary);
  if (!in) return {};
  std::vector<char> chunk(size_t(1) << 16);
  for (;;) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    const char* p = chunk.data();
    const char* end = p + got;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      if (nl == nullptr) {
        split.add(p, size_t(end - p));
        break;
      }
      split.add(p, size_t(nl - p));
      split.end_line();
      p = nl + 1;
    }
  }
  split.end_line();
  return std::move(split.kept);
}

// The first line of the version file without trailing blanks, or "unknown".
std::string app_version(const fs::path& home) {
  std::string v = read_text(home / "psx_game_version.txt", 4096);
  const size_t nl = v.find('\n');
  if (nl != std::string::npos) v.resize(nl);
  while (!v.empty() && blank(v.back())) v.pop_back();
  return v.empty() ? "unknown" : v;
}

// ---- Sending one batch -------------------------------------------------------

enum class Sent { Ok, Rejected, Failed };

Sent send_batch(const fs::path& home, const fs::path& python, const std::string& body, EventsControl* control) {
  const fs::path script = home / "update" / "events_post.py";
  if (!file_exists(python) || !file_exists(script)) return Sent::Failed;
  const fs::path batch = home / kBatch;
  {
    std::ofstream out(batch, std::ios::binary | std::ios::trunc);
    out.write(body.data(), std::streamsize(body.size()));
    out.close();
    if (!out) {
      remove_file(batch);
      return Sent::Failed;
    }
  }
  const std::string py = python.string(), sc = script.string(), url = events_url(), bp = batch.string();
  const char* argv[] = {py.c_str(), sc.c_str(), url.c_str(), bp.c_str(), nullptr};
  const sdl::PropertiesID props = sdl::CreateProperties();
  sdl::SetPointerProperty(props, sdl::PROP_PROCESS_CREATE_ARGS_POINTER, argv);
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDIN_NUMBER, sdl::PROCESS_STDIO_NULL);
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDOUT_NUMBER, sdl::PROCESS_STDIO_NULL);
  sdl::SetNumberProperty(props, sdl::PROP_PROCESS_CREATE_STDERR_NUMBER, sdl::PROCESS_STDIO_NULL);
  int code = -1;
  sdl::Process* proc = nullptr;
  {
    // Created under the lock, so a shut-down either sees the process and
    // kills it or stops this batch from starting.
    std::unique_lock<std::mutex> hold;
    if (control != nullptr) hold = std::unique_lock<std::mutex>(control->lock);
    if (control == nullptr || !control->stop) {
      proc = sdl::CreateProcessWithProperties(props);
      if (control != nullptr) control->proc = proc;
    }
  }
  sdl::DestroyProperties(props);
  if (proc != nullptr) {
    if (!sdl::WaitProcess(proc, true, &code)) code = -1;
    if (control != nullptr) {
      std::lock_guard<std::mutex> hold(control->lock);
      control->proc = nullptr;
    }
    sdl::DestroyProcess(proc);
  }
  remove_file(batch);
  if (code == 0) return Sent::Ok;
  if (code == 2) return Sent::Rejected;
  return Sent::Failed;
}

void upload(const fs::path& home, const std::string& install_id, const fs::path& python, EventsControl* control) {
  const fs::path sending = home / kSending;
  // The home's own log, then the logs the game wrote in the release
  // folders (its working folder).
  claim(home, sending);
  for (const Release& r : kReleases) claim(home / "lang" / r.id, sending);

  const std::vector<std::string> lines = read_queue(sending);
  if (lines.empty()) {
    remove_file(sending);
    return;
  }
  const std::string head = "{\"install\":" + json_string(install_id) + ",\"app_version\":" +
                           json_string(app_version(home)) + ",\"platform\":\"linux\",\"events\":[";
  size_t i = 0;
  while (i < lines.size()) {
    std::string body = head;
    const size_t first = i;
    if (body.size() + lines[i].size() > kBatchBytes) {
      ++i;  // too long for any batch: dropped for good
      continue;
    }
    body += lines[i++];
    size_t count = 1;
    while (i < lines.size() && count < kBatchLines && body.size() + lines[i].size() <= kBatchBytes) {
      body += ',';
      body += lines[i++];
      ++count;
    }
    body += "]}";
    if (send_batch(home, python, body, control) == Sent::Failed) {
      // This batch and everything after it wait for the next run.
      std::string rest;
      for (size_t j = first; j < lines.size(); ++j) rest += lines[j] + "\n";
      write_atomic(sending, rest);
      return;
    }
  }
  remove_file(sending);
}

}  // namespace

std::string events_url() { return std::string("https://") + VELK_EVENTS_HOST + "/v1/events"; }

bool valid_install_id(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string new_install_id() {
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  try {
    std::random_device rd("default");
    for (int i = 0; i < 32; ++i) id += kHex[rd() & 0xF];
  } catch (const std::exception&) {
    std::random_device rd;
    id.clear();
    for (int i = 0; i < 32; ++i) id += kHex[rd() & 0xF];
  }
  return id;
}

bool event_line_ok(const std::string& line) {
  JsonCheck j{line.data(), line.data() + line.size()};
  j.ws();
  if (j.p >= j.end || *j.p != '{') return false;
  if (!j.object(1)) return false;
  j.ws();
  return j.p == j.end;
}

std::string json_string(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

void events_upload(fs::path home, std::string install_id, fs::path python, EventsControl* control) {
  upload(home, install_id, python, control);
  if (control != nullptr) {
    std::lock_guard<std::mutex> hold(control->lock);
    control->done = true;
    control->changed.notify_all();
  }
}

void EventsJob::stop(uint32_t wait_ms) {
  {
    std::unique_lock<std::mutex> hold(control.lock);
    if (!control.changed.wait_for(hold, std::chrono::milliseconds(wait_ms), [&] { return control.done; })) {
      control.stop = true;
      if (control.proc != nullptr) sdl::KillProcess(control.proc, true);
    }
  }
  if (thread.joinable()) thread.join();
}

EventsJob::~EventsJob() { stop(kEventsStopWaitMs); }

void App::events_start() {
  if (events_on) return;
  if (store.get("share_events") != "yes") return;
  std::string id = store.get("install_id");
  if (!valid_install_id(id)) {
    id = new_install_id();
    store.values["install_id"] = id;
    store.save();
  }
  events_on = true;
  events_job = std::make_shared<EventsJob>();
  EventsControl* control = &events_job->control;
  events_job->thread = std::thread(events_upload, home, id, hd_python(*this), control);
}

void App::events_stop() {
  if (!events_job) return;
  events_job->stop(kEventsStopWaitMs);
  events_job.reset();
}

}  // namespace kr
