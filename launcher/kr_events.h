// The upload of the game's event log: the log is claimed from the home and
// from each release folder, queued in the home's sending file and sent in
// batches by the script "update/events_post.py", one child process per
// batch, judged by its exit code (0 sent, 2 refused for good, else retried
// at the next launcher run).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace sdl {
struct Process;
}

namespace kr {

namespace fs = std::filesystem;

// At most this many event lines per batch, and a line joins a batch only
// while the body so far plus the line stays within kBatchBytes.
inline constexpr size_t kBatchLines = 4000;
inline constexpr size_t kBatchBytes = 204799;
// Deepest nesting of arrays and objects accepted in an event line.
inline constexpr int kEventDepth = 64;
// The longest the launcher waits at shut-down for the upload to end on its
// own; then the running script is killed and its lines stay queued.
inline constexpr uint32_t kEventsStopWaitMs = 3000;

// The endpoint the script posts to: https://<host>/v1/events, the host a
// build setting.
std::string events_url();
// 32 characters of "0123456789abcdef".
bool valid_install_id(const std::string& id);
// A fresh install id from the system's random device.
std::string new_install_id();
// One line of the log as sent: a single JSON object (strict JSON, valid
// UTF-8, at most kEventDepth levels deep, blanks around it allowed).
bool event_line_ok(const std::string& line);
// The text as a JSON string, quotes included.
std::string json_string(const std::string& text);

// What the upload thread shares with the launcher's shut-down.
struct EventsControl {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;           // the upload has ended
  bool stop = false;           // start no further batch
  sdl::Process* proc = nullptr;  // the running script, if any
};

// The upload: claims the logs, queues them and sends the batches. control
// may be null (nothing can stop it then).
void events_upload(fs::path home, std::string install_id, fs::path python, EventsControl* control = nullptr);

// The upload thread of one launcher run. Destroying it stops it as
// App::events_stop does.
struct EventsJob {
  EventsControl control;
  std::thread thread;
  // Waits up to wait_ms for the upload to end, then stops it (no further
  // batch, the running script killed, its lines kept) and joins.
  void stop(uint32_t wait_ms);
  ~EventsJob();
};

}  // namespace kr
