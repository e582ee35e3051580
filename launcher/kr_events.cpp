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

#include "host/sdl/sdl_adapter.h"
#include "launcher/kr_hd.h"
#include "launcher/kr_launcher.h"
#include "support/paths.h"

#ifndef VELK_EVENTS_HOST
#define VELK_EVENTS_HOST "127.0.0.1"
#endif

namespace kr {

namespace {

using VelkarionV4::host_path_exists;

constexpr const char* kLive = "korvalen_events.jsonl";
constexpr const char* kMoving = "korvalen_events.moving.jsonl";
constexpr const char* kSending = "korvalen_events.sending.jsonl";
constexpr const char* kBatch = "korvalen_events.batch.json";

void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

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
  if (!host_path_exists(moving) && host_path_exists(live)) fs::rename(live, moving, ec);
  if (!host_path_exists(moving)) return;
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
  if (!host_path_exists(python) || !host_path_exists(script)) return Sent::Failed;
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
