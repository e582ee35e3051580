// Client-named output files of the debug commands (see command_out_file.h),
// and the PNG writer on them.
#include "diag/command_out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag/command_request.h"
#include "support/png_write.h"

// Walks a checked path to its last folder, keeps that folder open as a descriptor, and collects
// the content in a temporary file there until a rename makes it the target. debug_out_open fills a
// DebugOutFile, the caller writes through its file member, and debug_out_finish has to follow a
// successful open, because it closes both the stream and the folder. debug_write_rgb_png runs that
// sequence for one image.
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
  // For "a/b/c.png" this opens a, then b inside it, and leaves name at "c.png". Without a slash,
  // dir stays the working directory.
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
  // A failed fstatat, as for a target that does not exist yet, passes.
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
  // From here on fclose also closes fd; until then it must be closed by hand.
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
  // Closing can still report a write error, so it comes before the rename.
  if (std::fclose(out->file) != 0) ok = false;
  out->file = nullptr;
  if (ok && renameat(out->dir_fd, out->tmp_name, out->dir_fd, out->final_name) != 0) ok = false;
  if (!ok) unlinkat(out->dir_fd, out->tmp_name, 0);
  close(out->dir_fd);
  out->dir_fd = -1;
  return ok;
}

void debug_argb_to_rgb(const uint32_t* px, size_t count, uint8_t* rgb) {
  for (size_t i = 0; i < count; ++i) {
    rgb[3 * i] = uint8_t(px[i] >> 16);
    rgb[3 * i + 1] = uint8_t(px[i] >> 8);
    rgb[3 * i + 2] = uint8_t(px[i]);
  }
}

const char* debug_write_rgb_png(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height) {
  DebugOutFile out;
  if (const char* err = debug_out_open(path, &out)) return err;
  const int ok = png_write_rgb(out.file, rgb, width, height);
  // A failed encode passes false, which discards the temporary file.
  if (!debug_out_finish(&out, ok != 0)) return ok != 0 ? "cannot open file" : "png encode failed";
  return nullptr;
}
