#include "diag/report_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {

int report_file_open_temp(const char* target, char* tmp, size_t tmp_size) {
  if (target == nullptr || tmp == nullptr || tmp_size == 0) return -1;
  const int n = std::snprintf(tmp, tmp_size, "%s.%d.tmp", target, int(getpid()));
  if (n <= 0 || size_t(n) >= tmp_size) return -1;
  // A leftover of an earlier run with the same pid (or a link planted under
  // that name) goes first; O_EXCL then guarantees a new regular file.
  (void)unlink(tmp);
  int fd;
  do {
    fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int report_file_write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) return 0;
    data += n;
    len -= size_t(n);
  }
  return 1;
}

int report_file_commit(int fd, const char* tmp, const char* target, int ok) {
  // A failed close may mean lost data (a full disk found at the flush).
  if (close(fd) != 0) ok = 0;
  if (ok && rename(tmp, target) == 0) return 1;
  (void)unlink(tmp);
  return 0;
}

namespace {
char s_dir[PATH_MAX];
}

void report_file_set_dir(const char* dir) {
  s_dir[0] = '\0';
  if (dir == nullptr) return;
  const size_t n = std::strlen(dir);
  if (n >= sizeof s_dir) return;
  std::memcpy(s_dir, dir, n + 1);
}

int report_file_path(const char* name, char* out, size_t out_size) {
  if (name == nullptr || out == nullptr || out_size == 0) return 0;
  // Plain copies only: the crash handlers call this too.
  size_t at = 0;
  auto put = [&](const char* t) {
    for (; *t != '\0'; ++t) {
      if (at + 1 >= out_size) return false;
      out[at++] = *t;
    }
    return true;
  };
  bool ok = true;
  if (s_dir[0] != '\0') {
    ok = put(s_dir);
    if (ok && s_dir[std::strlen(s_dir) - 1] != '/') ok = put("/");
  }
  ok = ok && put(name);
  out[ok ? at : 0] = '\0';
  return ok ? 1 : 0;
}

int report_file_write(const char* target, const char* data, size_t len) {
  char tmp[kReportTempMax];
  const int fd = report_file_open_temp(target, tmp, sizeof tmp);
  if (fd < 0) return 0;
  return report_file_commit(fd, tmp, target, report_file_write_all(fd, data, len));
}

}  // extern "C"
