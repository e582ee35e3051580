// Client-named output files of the debug server (see debug_out_file.h).
#include "diag/debug_out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag/debug_request.h"

const char* debug_out_open(const char* path, DebugOutFile* out) {
  static const char* const kCannot = "cannot open file";
  if (const char* bad = debug_path_check(path)) return bad;
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return kCannot;
  // Walk the folders one component at a time; O_NOFOLLOW refuses a link.
  char buf[256];
  std::strncpy(buf, path, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  char* name = buf;
  for (char* slash = std::strchr(name, '/'); slash != nullptr; slash = std::strchr(name, '/')) {
    *slash = '\0';
    const int next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) return errno == ELOOP || errno == ENOTDIR ? "path outside the working directory" : kCannot;
    dir = next;
    name = slash + 1;
  }
  // The target itself must not be a link or anything but a plain file.
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    close(dir);
    return S_ISLNK(st.st_mode) ? "path outside the working directory" : kCannot;
  }
  static std::atomic<unsigned> s_serial{0};
  std::snprintf(out->tmp_name, sizeof out->tmp_name, ".velk-dbg-%d-%u.tmp", int(getpid()), s_serial.fetch_add(1));
  const int fd = openat(dir, out->tmp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    close(dir);
    return kCannot;
  }
  out->file = fdopen(fd, "wb");
  if (out->file == nullptr) {
    close(fd);
    unlinkat(dir, out->tmp_name, 0);
    close(dir);
    return kCannot;
  }
  out->dir_fd = dir;
  std::snprintf(out->final_name, sizeof out->final_name, "%s", name);
  return nullptr;
}

bool debug_out_finish(DebugOutFile* out, bool ok) {
  if (out->file == nullptr) return false;
  if (std::fflush(out->file) != 0 || std::ferror(out->file) != 0) ok = false;
  if (std::fclose(out->file) != 0) ok = false;
  out->file = nullptr;
  if (ok && renameat(out->dir_fd, out->tmp_name, out->dir_fd, out->final_name) != 0) ok = false;
  if (!ok) unlinkat(out->dir_fd, out->tmp_name, 0);
  close(out->dir_fd);
  out->dir_fd = -1;
  return ok;
}
