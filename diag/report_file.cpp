/*
 * Writes a report in three steps, open a temporary, write it, commit it, which report_file_write
 * chains and a caller may also run one by one with the same tmp name and descriptor. Because the
 * rename comes last, target keeps its old contents when an earlier step fails. The folder set by
 * report_file_set_dir matters only to report_file_path; the other functions take paths as given.
 * The clean-up scan relies on the name format of the open step, so the two must change together.
 */
#include "diag/report_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
  // write may take only part of the data, so each round continues after the bytes it accepted.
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

// Takes over fd in every case; the caller must not close it again.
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
      // Keeps one byte free for the terminator written at the end.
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

int report_file_remove_stale(const char* dir) {
  if (dir == nullptr || dir[0] == '\0') return 0;
  DIR* d = opendir(dir);
  if (d == nullptr) return 0;
  int removed = 0;
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    const size_t n = std::strlen(name);
    if (n < 4 + 1 + 1 + 4 || std::strncmp(name, "psx_", 4) != 0 || std::strcmp(name + n - 4, ".tmp") != 0) continue;
    // "<report>.<pid>.tmp": the pid's digits before ".tmp".
    size_t p = n - 4;
    while (p > 0 && name[p - 1] >= '0' && name[p - 1] <= '9') --p;
    // At most nine digits, so the number fits a 32-bit pid.
    if (p == n - 4 || p == 0 || name[p - 1] != '.' || n - 4 - p > 9) continue;
    // For "psx_exit.json.123.tmp" p is 14 and report_len 13, the length of "psx_exit.json".
    const size_t report_len = p - 1;
    const bool json = report_len > 5 && std::strncmp(name + report_len - 5, ".json", 5) == 0;
    const bool txt = report_len > 4 && std::strncmp(name + report_len - 4, ".txt", 4) == 0;
    if (!json && !txt) continue;
    long pid = 0;
    for (size_t i = p; i < n - 4; ++i) pid = pid * 10 + (name[i] - '0');
    // Signal 0 only tests for the process; any error but ESRCH, such as EPERM, means it exists. A
    // temporary with this process's own pid is removed too, so no report may be in progress.
    if (pid > 0 && pid != long(getpid()) && (kill(pid_t(pid), 0) == 0 || errno != ESRCH)) continue;
    char path[1024];
    if (std::snprintf(path, sizeof path, "%s/%s", dir, name) >= int(sizeof path)) continue;
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

}  // extern "C"
