// Temporary-file writes with fsync and rename (see state_file.h).
#include "state/state_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
StateFileWriteHook s_hook = nullptr;
uint64_t s_writes = 0;

// Makes the rename itself durable: the folder entry is flushed too.
void sync_parent_dir(const char* path) {
  char dir[512];
  std::snprintf(dir, sizeof dir, "%s", path);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) {
    std::strcpy(dir, ".");
  } else if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
}  // namespace

extern "C" {

void state_file_set_write_hook(StateFileWriteHook hook) {
  s_hook = hook;
  s_writes = 0;
}

void state_file_count_write(void) {
  if (s_hook != nullptr) s_hook(s_writes);
  ++s_writes;
}

int state_file_begin(StateFile* f, const char* path) {
  f->file = nullptr;
  f->failed = 0;
  f->tmp[0] = '\0';
  f->path[0] = '\0';
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof f->path) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::snprintf(f->path, sizeof f->path, "%s", path);
  std::snprintf(f->tmp, sizeof f->tmp, "%s.tmp", path);
  f->file = std::fopen(f->tmp, "wb");
  return f->file != nullptr ? 1 : 0;
}

int state_file_write(StateFile* f, const void* data, size_t len) {
  if (f->file == nullptr || f->failed) return 0;
  if (len == 0) return 1;
  state_file_count_write();
  if (std::fwrite(data, 1, len, f->file) != len) {
    f->failed = 1;
    return 0;
  }
  return 1;
}

int state_file_commit(StateFile* f) {
  if (f->file == nullptr) return 0;
  bool ok = !f->failed;
  ok = ok && std::fflush(f->file) == 0;
  ok = ok && ::fsync(::fileno(f->file)) == 0;
  const int saved = errno;
  ok = (std::fclose(f->file) == 0) && ok;
  f->file = nullptr;
  if (ok && std::rename(f->tmp, f->path) == 0) {
    sync_parent_dir(f->path);
    return 1;
  }
  const int err = ok ? errno : saved;
  std::remove(f->tmp);
  errno = err;
  return 0;
}

void state_file_abort(StateFile* f) {
  if (f->file != nullptr) {
    std::fclose(f->file);
    f->file = nullptr;
  }
  if (f->tmp[0] != '\0') std::remove(f->tmp);
}

int state_file_write_whole(const char* path, const void* data, size_t len) {
  StateFile f;
  if (!state_file_begin(&f, path)) return 0;
  if (!state_file_write(&f, data, len)) {
    const int err = errno;
    state_file_abort(&f);
    errno = err;
    return 0;
  }
  return state_file_commit(&f);
}

}  // extern "C"
