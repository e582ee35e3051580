// What SDL2 lacks and the SDL adapter does itself, with POSIX: property
// sets, environments, child processes (posix_spawnp, no shell, output read
// through a non-blocking pipe), opening a URL, and file dialogs through
// zenity; plus message boxes. No argument ever reaches a shell.
#include "host/sdl/sdl_adapter.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/crash_trace.h"
#include "host/sdl/sdl_internal.h"

extern char** environ;

namespace sdl {

// ---- Message boxes ----------------------------------------------------------
//
// SDL2 shows a box (on X11) from a process it forks, and waits for that
// process where nothing interrupts it. The fork it makes while the calling
// thread is inside the box call is the box's process: a fork handler gives
// it a process group of its own, the default action for the signals the
// program handles, a parent-death signal, and hands its id to the adapter
// through a pipe. While the call waits, a watcher ends that process as soon
// as the program notes a stop signal (psx_crash_trace_soft_exit_pending);
// SDL's wait then returns. The program's exit ends a box still shown. So a
// box never outlives the program, and SDL's own box code runs as it is
// (the work it does on the program's window stays in the program).

namespace {

// Set on the thread inside SDL_ShowSimpleMessageBox; a forked child keeps
// the forking thread's copy, so only the box's process sees it set.
thread_local bool t_in_box_call = false;
// The box's process writes its id here (both ends close on exec).
int s_box_pid_pipe[2] = {-1, -1};
// The process group of the box being shown, 0 when none.
std::atomic<pid_t> s_box_group{0};
std::mutex s_box_lock;  // one box at a time
pid_t s_program = 0;

void end_box_group_at_exit() {
  const pid_t group = s_box_group.exchange(0);
  if (group > 0) kill(-group, SIGKILL);
}

// In the child of every fork (async-signal-safe calls only); acts only in
// the box's process.
void box_process_starts() {
  if (!t_in_box_call) return;
  setpgid(0, 0);
  // The program's handlers are not the box's: a signal ends it, and a crash
  // of the box leaves the program's reports alone.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGSEGV, SIGABRT}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != s_program) _exit(1);  // the program is already gone
  const pid_t self = getpid();
  if (write(s_box_pid_pipe[1], &self, sizeof self) != ssize_t(sizeof self)) _exit(1);
}

bool prepare_boxes() {
  static const bool ready = [] {
    if (pipe2(s_box_pid_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    s_program = getpid();
    pthread_atfork(nullptr, nullptr, box_process_starts);
    std::atexit(end_box_group_at_exit);
    return true;
  }();
  return ready;
}

bool stop_noted() { return psx_crash_trace_soft_exit_pending() != 0; }

void pause_ms(long ms) {
  const timespec pause = {0, ms * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

}  // namespace

bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, Window* parent) {
  if (stop_noted()) {
    SDL_SetError("The program is stopping");
    return false;
  }
  if (!prepare_boxes()) return SDL_ShowSimpleMessageBox(flags, title, message, sdl2(parent)) == 0;
  std::lock_guard<std::mutex> one(s_box_lock);
  pid_t stale = 0;
  while (read(s_box_pid_pipe[0], &stale, sizeof stale) > 0) {
  }
  std::atomic<bool> returned{false};
  std::atomic<bool> watching{false};
  // SDL may try one way of showing the box after another (its X11 box,
  // then zenity): each try is a process of its own, and each is ended.
  // SDL forks those processes while the watcher runs, so the watcher
  // allocates nothing (a fixed list of boxes), and SDL is called only once
  // the watcher is past its start: an allocator that a thread held at the
  // fork would stay locked in the child (the sanitizers' allocator has no
  // fork handlers).
  std::thread watcher([&returned, &watching] {
    pid_t boxes[32];
    size_t count = 0;
    size_t ended = 0;
    watching = true;
    while (!returned.load()) {
      pid_t box = 0;
      while (read(s_box_pid_pipe[0], &box, sizeof box) == ssize_t(sizeof box)) {
        if (count < std::size(boxes)) boxes[count++] = box;
        s_box_group.store(box);
      }
      if (stop_noted()) {
        for (; ended < count; ++ended) kill(-boxes[ended], SIGKILL);
      }
      pause_ms(20);
    }
    s_box_group.store(0);
  });
  while (!watching.load()) pause_ms(1);
  t_in_box_call = true;
  const bool shown = SDL_ShowSimpleMessageBox(flags, title, message, sdl2(parent)) == 0;
  t_in_box_call = false;
  returned = true;
  watcher.join();
  return shown;
}

// ---- Property sets -------------------------------------------------------

namespace {

struct Property {
  enum Kind { POINTER, STRING, NUMBER, BOOLEAN } kind = POINTER;
  void* pointer = nullptr;
  std::string text;
  int64_t number = 0;
  bool boolean = false;
};

struct PropertyTable {
  std::mutex lock;
  uint32_t next = 1;
  std::map<uint32_t, std::map<std::string, Property>> sets;
};

PropertyTable& property_table() {
  static PropertyTable* table = new PropertyTable;  // used until the process ends
  return *table;
}

// Stores p under name in props, or removes the name when p is null.
bool set_property(PropertiesID props, const char* name, const Property* p) {
  if (name == nullptr || *name == '\0') {
    SDL_SetError("Parameter 'name' is invalid");
    return false;
  }
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.sets.find(props);
  if (it == t.sets.end()) {
    SDL_SetError("Parameter 'props' is invalid");
    return false;
  }
  if (p == nullptr) it->second.erase(name);
  else it->second[name] = *p;
  return true;
}

template <typename F>
void with_property(PropertiesID props, const char* name, Property::Kind kind, F f) {
  if (name == nullptr) return;
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.sets.find(props);
  if (it == t.sets.end()) return;
  auto p = it->second.find(name);
  if (p != it->second.end() && p->second.kind == kind) f(p->second);
}

}  // namespace

PropertiesID CreateProperties(void) {
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  while (t.next == 0 || t.sets.count(t.next) != 0) ++t.next;
  const PropertiesID id = t.next++;
  t.sets[id];
  return id;
}

void DestroyProperties(PropertiesID props) {
  PropertyTable& t = property_table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.sets.erase(props);
}

bool SetPointerProperty(PropertiesID props, const char* name, void* value) {
  Property p;
  p.kind = Property::POINTER;
  p.pointer = value;
  return set_property(props, name, value == nullptr ? nullptr : &p);
}

bool SetStringProperty(PropertiesID props, const char* name, const char* value) {
  Property p;
  p.kind = Property::STRING;
  if (value != nullptr) p.text = value;
  return set_property(props, name, value == nullptr ? nullptr : &p);
}

bool SetNumberProperty(PropertiesID props, const char* name, int64_t value) {
  Property p;
  p.kind = Property::NUMBER;
  p.number = value;
  return set_property(props, name, &p);
}

bool SetBooleanProperty(PropertiesID props, const char* name, bool value) {
  Property p;
  p.kind = Property::BOOLEAN;
  p.boolean = value;
  return set_property(props, name, &p);
}

void* GetPointerProperty(PropertiesID props, const char* name, void* default_value) {
  with_property(props, name, Property::POINTER, [&](const Property& p) { default_value = p.pointer; });
  return default_value;
}

const char* GetStringProperty(PropertiesID props, const char* name, const char* default_value) {
  with_property(props, name, Property::STRING, [&](const Property& p) { default_value = p.text.c_str(); });
  return default_value;
}

int64_t GetNumberProperty(PropertiesID props, const char* name, int64_t default_value) {
  with_property(props, name, Property::NUMBER, [&](const Property& p) { default_value = p.number; });
  return default_value;
}

bool GetBooleanProperty(PropertiesID props, const char* name, bool default_value) {
  with_property(props, name, Property::BOOLEAN, [&](const Property& p) { default_value = p.boolean; });
  return default_value;
}

// ---- Environments --------------------------------------------------------

struct Environment {
  std::mutex lock;
  std::map<std::string, std::string> vars;
};

Environment* CreateEnvironment(bool populated) {
  auto* env = new Environment;
  if (populated && environ != nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq == nullptr || eq == *e) continue;
      env->vars.emplace(std::string(*e, size_t(eq - *e)), std::string(eq + 1));
    }
  }
  return env;
}

const char* GetEnvironmentVariable(Environment* env, const char* name) {
  if (env == nullptr || name == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(env->lock);
  auto it = env->vars.find(name);
  return it == env->vars.end() ? nullptr : it->second.c_str();
}

char** GetEnvironmentVariables(Environment* env) {
  if (env == nullptr) {
    SDL_SetError("Parameter 'env' is invalid");
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(env->lock);
  // One allocation: the pointer array, then the strings.
  size_t bytes = (env->vars.size() + 1) * sizeof(char*);
  for (const auto& [k, v] : env->vars) bytes += k.size() + v.size() + 2;
  char** out = static_cast<char**>(SDL_malloc(bytes));
  if (out == nullptr) {
    SDL_OutOfMemory();
    return nullptr;
  }
  char* text = reinterpret_cast<char*>(out + env->vars.size() + 1);
  size_t i = 0;
  for (const auto& [k, v] : env->vars) {
    out[i++] = text;
    std::memcpy(text, k.data(), k.size());
    text += k.size();
    *text++ = '=';
    std::memcpy(text, v.data(), v.size());
    text += v.size();
    *text++ = '\0';
  }
  out[i] = nullptr;
  return out;
}

namespace {
bool valid_env_name(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SDL_SetError("Parameter 'name' is invalid");
    return false;
  }
  return true;
}
}  // namespace

bool SetEnvironmentVariable(Environment* env, const char* name, const char* value, bool overwrite) {
  if (env == nullptr) {
    SDL_SetError("Parameter 'env' is invalid");
    return false;
  }
  if (!valid_env_name(name)) return false;
  if (value == nullptr) {
    SDL_SetError("Parameter 'value' is invalid");
    return false;
  }
  std::lock_guard<std::mutex> hold(env->lock);
  auto it = env->vars.find(name);
  if (it == env->vars.end()) env->vars.emplace(name, value);
  else if (overwrite) it->second = value;
  return true;
}

bool UnsetEnvironmentVariable(Environment* env, const char* name) {
  if (env == nullptr) {
    SDL_SetError("Parameter 'env' is invalid");
    return false;
  }
  if (!valid_env_name(name)) return false;
  std::lock_guard<std::mutex> hold(env->lock);
  env->vars.erase(name);
  return true;
}

void DestroyEnvironment(Environment* env) { delete env; }

// ---- Child processes -----------------------------------------------------
//
// posix_spawnp with the argument array as given: no shell ever sees the
// arguments. The child starts with an empty signal mask and every signal at
// its default action, whatever the launching thread had. A background child
// gets a session of its own (it is not stopped with the launcher's
// terminal) but stays this process's child, so it can still be waited for
// and reaped.
//
// Waiting and killing may run on different threads: a waiter first waits
// without reaping (waitid with WNOWAIT), and reaps under the record's lock,
// where a kill also runs; so a kill never reaches a process id that was
// already reaped and possibly reused.

// The reading end of a child's output pipe, non-blocking.
struct IOStream {
  int fd = -1;
  IOStatus status = IO_STATUS_READY;
};

size_t ReadIO(IOStream* stream, void* ptr, size_t size) {
  if (stream == nullptr || ptr == nullptr) {
    SDL_SetError("Parameter 'context' is invalid");
    return 0;
  }
  if (size == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(stream->fd, ptr, size);
    if (n > 0) {
      stream->status = IO_STATUS_READY;
      return size_t(n);
    }
    if (n == 0) {
      stream->status = IO_STATUS_EOF;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      stream->status = IO_STATUS_NOT_READY;
      return 0;
    }
    SDL_SetError("Error reading from datastream: %s", std::strerror(errno));
    stream->status = IO_STATUS_ERROR;
    return 0;
  }
}

IOStatus GetIOStatus(IOStream* stream) { return stream == nullptr ? IO_STATUS_ERROR : stream->status; }

struct Process {
  pid_t pid = 0;
  bool background = false;
  PropertiesID props = 0;
  std::mutex lock;
  bool reaped = false;
  int exitcode = 0;
  IOStream* out[2] = {nullptr, nullptr};  // stdout, stderr (APP only)
};

namespace {

// The file action of one standard stream; false (with the error set) for an
// option that is not offered. For APP on an output, *pipe_read receives the
// reading end of a new pipe whose writing end becomes the child's stream.
bool stdio_action(posix_spawn_file_actions_t* fa, int fd, int64_t option, int* pipe_read, int* pipe_write) {
  switch (option) {
    case PROCESS_STDIO_INHERITED:
      return true;
    case PROCESS_STDIO_NULL:
      if (posix_spawn_file_actions_addopen(fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0) {
        SDL_SetError("Can't set up the child's standard streams");
        return false;
      }
      return true;
    case PROCESS_STDIO_APP: {
      if (fd == 0) {
        SDL_SetError("Process input streams connected to the application are not supported");
        return false;
      }
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        SDL_SetError("Could not create pipe: %s", std::strerror(errno));
        return false;
      }
      // Both ends close on exec; dup2 makes the child's copy inheritable.
      if (posix_spawn_file_actions_adddup2(fa, ends[1], fd) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        SDL_SetError("Can't set up the child's standard streams");
        return false;
      }
      *pipe_read = ends[0];
      *pipe_write = ends[1];
      return true;
    }
    case PROCESS_STDIO_REDIRECT:
      SDL_SetError("Process streams connected to the application are not supported");
      return false;
    default:
      SDL_SetError("Invalid process stdio option %lld", static_cast<long long>(option));
      return false;
  }
}

// Decodes a waitid result into SDL3's exit code.
int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return -info.si_status;  // CLD_KILLED, CLD_DUMPED: the signal number
}

}  // namespace

Process* CreateProcessWithProperties(PropertiesID props) {
  const char* const* args =
      static_cast<const char* const*>(GetPointerProperty(props, PROP_PROCESS_CREATE_ARGS_POINTER, nullptr));
  if (args == nullptr || args[0] == nullptr || args[0][0] == '\0') {
    SDL_SetError("Parameter 'args' is invalid");
    return nullptr;
  }
  const bool background = GetBooleanProperty(props, PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN, false);
  const int64_t io_default = background ? PROCESS_STDIO_NULL : PROCESS_STDIO_INHERITED;
  const int64_t io[3] = {
      GetNumberProperty(props, PROP_PROCESS_CREATE_STDIN_NUMBER, PROCESS_STDIO_NULL),
      GetNumberProperty(props, PROP_PROCESS_CREATE_STDOUT_NUMBER, io_default),
      GetNumberProperty(props, PROP_PROCESS_CREATE_STDERR_NUMBER, io_default),
  };
  std::string cwd;
  if (const char* dir = GetStringProperty(props, PROP_PROCESS_CREATE_WORKING_DIRECTORY_STRING, nullptr)) cwd = dir;

  // The environment: a snapshot of the given set, or of this process's.
  char** envp = nullptr;
  bool own_envp = false;
  if (auto* env = static_cast<Environment*>(GetPointerProperty(props, PROP_PROCESS_CREATE_ENVIRONMENT_POINTER,
                                                               nullptr))) {
    envp = GetEnvironmentVariables(env);
    if (envp == nullptr) return nullptr;
    own_envp = true;
  } else {
    envp = environ;
  }

  // The argument array as posix_spawn wants it (non-const pointers).
  std::vector<char*> argv;
  for (const char* const* a = args; *a != nullptr; ++a) argv.push_back(const_cast<char*>(*a));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  bool ok = true;
  int pipe_read[3] = {-1, -1, -1}, pipe_write[3] = {-1, -1, -1};
  for (int fd = 0; fd < 3 && ok; ++fd) ok = stdio_action(&fa, fd, io[fd], &pipe_read[fd], &pipe_write[fd]);
  if (ok && !cwd.empty() && posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str()) != 0) {
    SDL_SetError("Can't set the child's working directory");
    ok = false;
  }
  if (ok) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (background) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags);
  }
  pid_t pid = 0;
  if (ok) {
    const int err = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp);
    if (err != 0) {
      SDL_SetError("posix_spawn() failed: %s", std::strerror(err));
      ok = false;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (own_envp) SDL_free(envp);
  // The child holds its copies of the writing ends; the reader sees the end
  // of the stream once the child (and whatever it started) closed them.
  for (int fd = 0; fd < 3; ++fd)
    if (pipe_write[fd] >= 0) ::close(pipe_write[fd]);
  if (!ok) {
    for (int fd = 0; fd < 3; ++fd)
      if (pipe_read[fd] >= 0) ::close(pipe_read[fd]);
    return nullptr;
  }

  auto* process = new Process;
  process->pid = pid;
  process->background = background;
  process->props = CreateProperties();
  SetNumberProperty(process->props, PROP_PROCESS_PID_NUMBER, pid);
  SetBooleanProperty(process->props, PROP_PROCESS_BACKGROUND_BOOLEAN, background);
  for (int fd = 1; fd < 3; ++fd) {
    if (pipe_read[fd] < 0) continue;
    const int flags = ::fcntl(pipe_read[fd], F_GETFL);
    if (flags >= 0) ::fcntl(pipe_read[fd], F_SETFL, flags | O_NONBLOCK);
    auto* stream = new IOStream;
    stream->fd = pipe_read[fd];
    process->out[fd - 1] = stream;
    SetPointerProperty(process->props, fd == 1 ? PROP_PROCESS_STDOUT_POINTER : PROP_PROCESS_STDERR_POINTER, stream);
  }
  return process;
}

PropertiesID GetProcessProperties(Process* process) { return process == nullptr ? 0 : process->props; }

namespace {

// Waits for the child's end without reaping it; false when it still runs
// (block false) or waitid fails.
bool wait_unreaped(pid_t pid, bool block, siginfo_t* info) {
  int r;
  do {
    *info = siginfo_t{};
    r = waitid(P_PID, id_t(pid), info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    SDL_SetError("waitid() failed: %s", std::strerror(errno));
    return false;
  }
  return info->si_pid != 0;
}

// Reaps the child that wait_unreaped saw end; under the record's lock.
void reap(Process* process, const siginfo_t& info) {
  if (process->reaped) return;
  int status = 0;
  while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
  }
  process->reaped = true;
  process->exitcode = process->background ? 0 : exit_code_of(info);
}

}  // namespace

bool WaitProcess(Process* process, bool block, int* exitcode) {
  if (process == nullptr) {
    SDL_SetError("Parameter 'process' is invalid");
    return false;
  }
  std::unique_lock<std::mutex> hold(process->lock);
  if (!process->reaped) {
    siginfo_t info;
    if (block) {
      // Outside the lock, so that a kill from another thread still reaches
      // the child while this thread waits.
      hold.unlock();
      const bool ended = wait_unreaped(process->pid, true, &info);
      hold.lock();
      if (!ended && !process->reaped) return false;
    } else if (!wait_unreaped(process->pid, false, &info)) {
      return false;
    }
    reap(process, info);
  }
  if (exitcode != nullptr) *exitcode = process->exitcode;
  return true;
}

bool KillProcess(Process* process, bool force) {
  if (process == nullptr) {
    SDL_SetError("Parameter 'process' is invalid");
    return false;
  }
  std::lock_guard<std::mutex> hold(process->lock);
  if (process->reaped) {
    SDL_SetError("Process has already exited");
    return false;
  }
  if (kill(process->pid, force ? SIGKILL : SIGTERM) != 0) {
    SDL_SetError("Could not kill(): %s", std::strerror(errno));
    return false;
  }
  return true;
}

void DestroyProcess(Process* process) {
  if (process == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(process->lock);
    if (!process->reaped) {
      int status = 0;
      pid_t r;
      do {
        r = waitpid(process->pid, &status, WNOHANG);
      } while (r < 0 && errno == EINTR);
    }
  }
  for (IOStream* stream : process->out) {
    if (stream == nullptr) continue;
    ::close(stream->fd);
    delete stream;
  }
  DestroyProperties(process->props);
  delete process;
}

namespace {

// Starts program with args (args[0] the program, looked up on PATH), no
// shell, stdin from /dev/null and, when stdout_fd >= 0, stdout on that
// descriptor, and stderr on stderr_fd when that is >= 0; with own_group in
// a process group of its own. The child's id, or -1 with the spawn error in
// *err. Sets no SDL error, so threads SDL did not create may call it.
pid_t spawn_child(const std::vector<std::string>& args, int stdout_fd, int* err, int stderr_fd = -1,
                  bool own_group = false) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stderr_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  *err = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return *err == 0 ? pid : -1;
}

// spawn_child without output redirection; a failure sets the SDL error.
pid_t spawn_plain(const std::vector<std::string>& args) {
  int err = 0;
  const pid_t pid = spawn_child(args, -1, &err);
  if (pid < 0) SDL_SetError("Can't start %s: %s", args[0].c_str(), std::strerror(err));
  return pid;
}

// Waits for a child, retrying after signals; its exit status or -1.
int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool OpenURL(const char* url) {
  if (url == nullptr || url[0] == '\0' || url[0] == '-') return SDL_SetError("Invalid URL"), false;
  const pid_t pid = spawn_plain({"xdg-open", url});
  if (pid < 0) return false;
  // The browser may run for long; the child is reaped when it ends.
  std::thread([pid] { wait_child(pid); }).detach();
  return true;
}

// ---- File dialogs -------------------------------------------------------------

namespace {

// zenity's filter argument: "name | *.a *.A *.b *.B" (its globs are
// case-sensitive, the patterns are not).
std::string zenity_filter(const DialogFileFilter& f) {
  std::string out = std::string(f.name != nullptr ? f.name : "") + " |";
  const std::string pattern = f.pattern != nullptr ? f.pattern : "";
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find(';', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string ext = pattern.substr(start, end - start);
    start = end + 1;
    if (ext.empty()) continue;
    if (ext == "*") {
      out += " *";
      continue;
    }
    std::string upper = ext;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    out += " *." + ext;
    if (upper != ext) out += " *." + upper;
  }
  return out;
}

// Reads a pipe to its end into out (up to 1 MiB kept). With idle, the
// pipe is waited on in steps, and idle runs after each 100 ms without data.
void read_all(int fd, std::string* out, const std::function<void()>& idle = {}) {
  char buf[4096];
  for (;;) {
    if (idle) {
      pollfd p = {fd, POLLIN, 0};
      const int ready = poll(&p, 1, 100);
      if (ready == 0 || (ready < 0 && errno == EINTR)) {
        idle();
        continue;
      }
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      // A path list longer than this is no answer a player gave.
      if (out->size() < (size_t(1) << 20)) out->append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

// The dialogs still shown, each zenity in a process group of its own (with
// whatever it started). The program's exit ends them, and none starts after
// that; a stop signal the program noted ends a dialog at once, as it ends a
// message box.
struct DialogGroups {
  std::mutex lock;
  std::vector<pid_t> groups;
  bool closed = false;
};

DialogGroups& dialog_groups() {
  static DialogGroups* groups = new DialogGroups;  // used until the process ends
  return *groups;
}

void end_dialogs_at_exit() {
  DialogGroups& d = dialog_groups();
  std::lock_guard<std::mutex> hold(d.lock);
  d.closed = true;
  for (pid_t group : d.groups) kill(-group, SIGKILL);
}

// Runs zenity with args and returns its standard output and its standard
// error; false when it could not be started (or the program is leaving).
bool run_zenity(const std::vector<std::string>& args, std::string* out, std::string* errors, int* status) {
  int fds[2], efds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (pipe2(efds, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  DialogGroups& d = dialog_groups();
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> hold(d.lock);
    if (!d.closed && !stop_noted()) {
      int err = 0;
      pid = spawn_child(args, fds[1], &err, efds[1], true);
      if (pid > 0) d.groups.push_back(pid);
    }
  }
  close(fds[1]);
  close(efds[1]);
  if (pid < 0) {
    close(fds[0]);
    close(efds[0]);
    return false;
  }
  // Its error output is read on a thread of its own, so that neither pipe
  // can fill up while the other is read.
  std::thread errors_reader([&] { read_all(efds[0], errors); });
  bool ended = false;
  read_all(fds[0], out, [&] {
    if (!ended && stop_noted()) {
      kill(-pid, SIGKILL);
      ended = true;
    }
  });
  errors_reader.join();
  close(fds[0]);
  close(efds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> hold(d.lock);
    d.groups.erase(std::remove(d.groups.begin(), d.groups.end(), pid), d.groups.end());
    // Whatever the dialog left in its group goes with it.
    if (!d.closed) kill(-pid, SIGKILL);
  }
  *status = st;
  return true;
}

}  // namespace

void ShowOpenFileDialog(DialogFileCallback callback, void* userdata, Window* window,
                        const DialogFileFilter* filters, int nfilters, const char* default_location,
                        bool allow_many) {
  (void)window;
  if (callback == nullptr) return;
  std::vector<std::string> args = {"zenity", "--file-selection"};
  for (int i = 0; filters != nullptr && i < nfilters; ++i) args.push_back("--file-filter=" + zenity_filter(filters[i]));
  if (default_location != nullptr && default_location[0] != '\0')
    args.push_back(std::string("--filename=") + default_location);
  if (allow_many) {
    args.push_back("--multiple");
    args.push_back("--separator=\n");
  }
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { std::atexit(end_dialogs_at_exit); });
  // The dialog's thread sets no SDL error: SDL keeps errors per thread, and
  // one set on a thread it did not create is never released.
  std::thread([callback, userdata, args] {
    std::string out, errors;
    int status = 0;
    if (!run_zenity(args, &out, &errors, &status)) {
      callback(userdata, nullptr, -1);
      return;
    }
    // What zenity said goes on to the program's own standard error.
    if (!errors.empty()) (void)!write(2, errors.data(), errors.size());
    // zenity ends with the status of a cancel also when it cannot open its
    // display: that is a dialog that failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && errors.find("cannot open display") != std::string::npos) {
      callback(userdata, nullptr, -1);
      return;
    }
    std::vector<std::string> files;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      size_t start = 0;
      while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (end > start) files.push_back(out.substr(start, end - start));
        start = end + 1;
      }
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      // 1 is zenity's cancel; anything else is a failed dialog.
      callback(userdata, nullptr, -1);
      return;
    }
    std::vector<const char*> list;
    for (const std::string& f : files) list.push_back(f.c_str());
    list.push_back(nullptr);
    callback(userdata, list.data(), -1);
  }).detach();
}
}  // namespace sdl
