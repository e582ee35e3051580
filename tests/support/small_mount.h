// A folder on a file system of its own, for the tests of full disks and
// read-only folders: a tmpfs of a chosen size mounted on a new folder. The
// tests run as root, for whom a folder's permission bits stop nothing, so a
// read-only folder is a read-only mount and a full disk a tmpfs filled to
// its last byte. Unmounted and removed when the record goes.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace small_mount {

class Tmpfs {
 public:
  // Mounts a tmpfs of `bytes` on `where` (created); error() tells why not.
  Tmpfs(const std::filesystem::path& where, size_t bytes) : path_(where) {
    std::error_code ec;
    std::filesystem::create_directories(where, ec);
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
      error_ = "mount tmpfs on " + where.string() + ": " + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Empty when the mount (and every later step) worked.
  const std::string& error() const { return error_; }

  // Makes the file system read-only; false (error() set) when it fails.
  bool make_read_only() {
    if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      error_ = "remount read-only: " + std::string(std::strerror(errno));
      return false;
    }
    // The proof: nothing can be created there any more.
    const std::string probe = (path_ / ".probe").string();
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) {
      ::close(fd);
      error_ = "the read-only mount still takes a new file";
      return false;
    }
    return true;
  }

  // Fills the file system to its last byte with a file of its own; false
  // (error() set) when the space did not run out.
  bool fill() {
    const std::string filler = (path_ / "filler").string();
    const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) {
      error_ = "create the filler: " + std::string(std::strerror(errno));
      return false;
    }
    const std::vector<char> block(4096, 'x');
    int err = 0;
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) {
        err = n < 0 ? errno : ENOSPC;
        break;
      }
      if (size_t(n) < block.size()) {
        // The last part of a block: the next write finds no space.
        continue;
      }
    }
    ::close(fd);
    if (err != ENOSPC) {
      error_ = "filling stopped with: " + std::string(std::strerror(err));
      return false;
    }
    return true;
  }

 private:
  std::filesystem::path path_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace small_mount
