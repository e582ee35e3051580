// Temporary-file writes with fsync and rename (see state_file.h).
#include "state/state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {
StateFileWriteHook s_hook = nullptr;
// Number the next write will get; it counts up even while no hook is installed.
uint64_t s_writes = 0;
StateFileSeamHook s_seam_hook = nullptr;

// The text every commit record starts with. Its uses take sizeof minus 1, to leave out the
// terminating null.
constexpr char kSetMagic[] = "velkarion-file-set-v1\n";
constexpr size_t kRecordMax = 4096;

void seam(int step) {
  if (s_seam_hook != nullptr) s_seam_hook(step);
}

// The folder part of a path ("" for a bare name) and the name after it.
std::string folder_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? std::string() : std::string(path, size_t(slash - path));
}
const char* name_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// A path inside dir, for sync_parent_dir, which syncs a file's folder.
std::string path_for_sync(const std::string& dir) { return dir + "/."; }

// Flushes, syncs and closes the open temporary; 1 on success.
int finish_temp(StateFile* f) {
  // Already closed, or never opened: there is nothing to sync, and the caller sees a failure.
  if (f->file == nullptr) return 0;
  bool ok = !f->failed;
  // The order matters: fflush hands the stdio buffer to the kernel, and fsync can only put on disk
  // what the kernel already has.
  ok = ok && std::fflush(f->file) == 0;
  ok = ok && ::fsync(::fileno(f->file)) == 0;
  // Taken before fclose, which could overwrite the reason of a failed flush or sync.
  const int saved = errno;
  // fclose comes first in the expression so that the file is closed even after an earlier failure;
  // the null pointer then keeps state_file_abort from closing it twice.
  ok = (std::fclose(f->file) == 0) && ok;
  f->file = nullptr;
  if (!ok) errno = saved;
  return ok ? 1 : 0;
}

// Makes the rename itself durable: the folder entry is flushed too.
void sync_parent_dir(const char* path) {
  char dir[512];
  std::snprintf(dir, sizeof dir, "%s", path);
  char* slash = std::strrchr(dir, '/');
  // The three cases: "a.pst" syncs ".", "/a.pst" syncs "/", and "saves/a.pst" syncs "saves".
  if (slash == nullptr) {
    std::strcpy(dir, ".");
  } else if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  // A folder that cannot be opened or synced is passed over without a report, since the rename
  // itself has already taken place.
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
  // The hook runs before the count goes up and before the bytes are written, so a process stopped
  // at index 0 has written nothing.
  if (s_hook != nullptr) s_hook(s_writes);
  ++s_writes;
}

int state_file_begin(StateFile* f, const char* path) {
  // The fields are cleared before the path is checked, so that state_file_abort after a refused
  // path neither closes nor removes anything.
  f->file = nullptr;
  f->failed = 0;
  f->tmp[0] = '\0';
  f->path[0] = '\0';
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof f->path) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::snprintf(f->path, sizeof f->path, "%s", path);
  // The temporary lies beside the final file, which keeps the later rename within one folder. The
  // longest path, 511 characters, plus ".tmp" and the null takes 516 of the 528 bytes.
  std::snprintf(f->tmp, sizeof f->tmp, "%s.tmp", path);
  f->file = std::fopen(f->tmp, "wb");
  return f->file != nullptr ? 1 : 0;
}

int state_file_write(StateFile* f, const void* data, size_t len) {
  if (f->file == nullptr || f->failed) return 0;
  // An empty write succeeds without being counted, so it does not shift the numbers the hook sees.
  if (len == 0) return 1;
  state_file_count_write();
  // After one short write the file stays marked: later writes return 0 and finish_temp refuses it,
  // so a file with a gap is never renamed into place.
  if (std::fwrite(data, 1, len, f->file) != len) {
    f->failed = 1;
    return 0;
  }
  return 1;
}

int state_file_commit(StateFile* f) {
  if (f->file == nullptr) return 0;
  const bool ok = finish_temp(f) != 0;
  // The file is closed and synced by now, so the rename puts complete contents under the final
  // name in one step.
  if (ok && std::rename(f->tmp, f->path) == 0) {
    sync_parent_dir(f->path);
    return 1;
  }
  // Kept aside because std::remove may change errno.
  const int err = errno;
  std::remove(f->tmp);
  errno = err;
  return 0;
}

void state_file_abort(StateFile* f) {
  if (f->file != nullptr) {
    std::fclose(f->file);
    f->file = nullptr;
  }
  // This does not depend on the file being open: a temporary that finish_temp has already closed
  // is removed as well.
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

void state_file_set_init(StateFileSet* set) {
  // Clearing the counts is enough, as state_file_begin fills in each entry when it is taken.
  set->count = 0;
  set->removed_count = 0;
}

StateFile* state_file_set_begin(StateFileSet* set, const char* path) {
  // The first member decides the folder. Folders are compared as text, so "saves/a" and
  // "./saves/b" do not match. One folder is needed because the commit record holds bare names.
  if (set->count >= STATE_FILE_SET_MAX || path == nullptr ||
      (set->count > 0 && folder_of(path) != folder_of(set->files[0].path))) {
    errno = EINVAL;
    return nullptr;
  }
  StateFile* f = &set->files[set->count];
  // The count goes up only once the temporary is open, so a member that failed to open takes no
  // place in the set.
  if (!state_file_begin(f, path)) return nullptr;
  ++set->count;
  return f;
}

int state_file_set_drop(StateFileSet* set, const char* path) {
  if (set->removed_count >= STATE_FILE_SET_MAX || path == nullptr || std::strlen(path) >= sizeof set->removed[0] ||
      (set->count > 0 && folder_of(path) != folder_of(set->files[0].path))) {
    return 0;
  }
  // Only the name is noted here; the file itself stays until the commit record is durable.
  std::snprintf(set->removed[set->removed_count++], sizeof set->removed[0], "%s", path);
  return 1;
}

void state_file_set_abort(StateFileSet* set) {
  for (int i = 0; i < set->count; ++i) state_file_abort(&set->files[i]);
  set->count = 0;
  set->removed_count = 0;
}

void state_file_set_seam_hook(StateFileSeamHook hook) { s_seam_hook = hook; }

int state_file_set_commit(StateFileSet* set) {
  // The record is named after the first written member, so a set that only drops files cannot be
  // committed.
  if (set->count == 0) return 0;
  // Every member must be on disk before the record exists, because recovery renames the
  // temporaries without checking their contents. If one fails, the abort closes those still open
  // and removes all the temporaries.
  for (int i = 0; i < set->count; ++i) {
    if (!finish_temp(&set->files[i])) {
      const int err = errno;
      state_file_set_abort(set);
      errno = err;
      return 0;
    }
  }
  seam(0);
  // The record: the members by name, in their folder.
  std::string text = kSetMagic;
  // After the magic comes one line per member, for example "R a.pst" for a file to rename and "D
  // a.hdres" for one to remove.
  for (int i = 0; i < set->count; ++i) text += std::string("R ") + name_of(set->files[i].path) + "\n";
  for (int i = 0; i < set->removed_count; ++i) text += std::string("D ") + name_of(set->removed[i]) + "\n";
  const std::string record = std::string(set->files[0].path) + ".commit";
  // This call syncs the record and its folder before it returns, so no final name is touched until
  // recovery could finish the work.
  if (!state_file_write_whole(record.c_str(), text.data(), text.size())) {
    const int err = errno;
    state_file_set_abort(set);
    errno = err;
    return 0;
  }
  seam(1);
  // Replaced from here on: what fails now is finished at the next start.
  int ok = 1;
  // One failed rename does not stop the others; it clears ok, which leaves the record in place for
  // state_file_recover.
  for (int i = 0; i < set->count; ++i) {
    if (std::rename(set->files[i].tmp, set->files[i].path) != 0) ok = 0;
    seam(2 + i);
  }
  for (int i = 0; i < set->removed_count; ++i) {
    // A dropped file that was not there counts as removed.
    if (std::remove(set->removed[i]) != 0 && errno != ENOENT) ok = 0;
  }
  // The folder is synced before the record goes; otherwise the record's removal could reach the
  // disk ahead of the renames it protects.
  sync_parent_dir(set->files[0].path);
  if (ok) std::remove(record.c_str());
  set->count = 0;
  set->removed_count = 0;
  return 1;
}

namespace {

// Follows one commit record; false when it is not one this program wrote
// for its own files (then nothing is renamed or removed).
bool follow_record(const std::string& dir, const std::string& record, StateFileFinalName ours, int* touched) {
  FILE* f = std::fopen((dir + "/" + record).c_str(), "rb");
  if (f == nullptr) return false;
  // One byte more than the limit is asked for, so that a record of 4097 bytes or more shows itself
  // and is refused instead of being read cut short.
  char buf[kRecordMax + 1];
  const size_t n = std::fread(buf, 1, kRecordMax + 1, f);
  std::fclose(f);
  if (n > kRecordMax) return false;
  const std::string text(buf, n);
  if (text.compare(0, sizeof kSetMagic - 1, kSetMagic) != 0) return false;
  struct Step {
    char op;
    std::string name;
  };
  // All lines are parsed before the first step is carried out, so a bad last line leaves every
  // file as it was.
  std::vector<Step> steps;
  for (size_t at = sizeof kSetMagic - 1; at < text.size();) {
    const size_t end = text.find('\n', at);
    // Each line must end in a newline; a record cut off in its last line is refused.
    if (end == std::string::npos) return false;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < 3 || (line[0] != 'R' && line[0] != 'D') || line[1] != ' ') return false;
    const std::string name = line.substr(2);
    // A slash would lead out of the folder, and an embedded null would make ours judge a shorter
    // name than the one recorded.
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || !ours(name.c_str())) return false;
    steps.push_back({line[0], name});
  }
  for (const Step& st : steps) {
    const std::string path = dir + "/" + st.name;
    if (st.op == 'R') {
      // A missing temporary usually means the rename was done before the run stopped, so the step
      // is skipped and a record can be followed again. lstat does not follow links, so only a
      // regular file is renamed.
      struct stat sb;
      const std::string tmp = path + ".tmp";
      if (::lstat(tmp.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && std::rename(tmp.c_str(), path.c_str()) == 0) {
        ++*touched;
      }
    } else if (std::remove(path.c_str()) == 0) {
      ++*touched;
    }
  }
  // sync_parent_dir cuts off the last component, so "saves/." makes it sync "saves" itself.
  sync_parent_dir(path_for_sync(dir).c_str());
  return true;
}

}  // namespace

int state_file_recover(const char* dir, StateFileFinalName ours) {
  if (dir == nullptr || dir[0] == '\0' || ours == nullptr) return 0;
  const std::string folder = dir;
  // Names are collected first and acted on after the folder is closed, so that no entry is renamed
  // or removed while readdir walks it.
  std::vector<std::string> records, temps;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      auto base_with = [&name](const char* suffix, std::string* base) {
        // With ".tmp", "a.pst.tmp" gives the base "a.pst"; a name that is nothing but the suffix
        // does not match.
        const size_t n = std::strlen(suffix);
        if (name.size() <= n || name.compare(name.size() - n, n, suffix) != 0) return false;
        *base = name.substr(0, name.size() - n);
        return true;
      };
      // ".commit.tmp" is tried before ".tmp", since "a.pst.commit.tmp" ends in both and ours
      // should be asked about "a.pst", not "a.pst.commit".
      std::string base;
      if (base_with(".commit", &base) && ours(base.c_str())) records.push_back(name);
      else if (base_with(".commit.tmp", &base) && ours(base.c_str())) temps.push_back(name);
      else if (base_with(".tmp", &base) && ours(base.c_str())) temps.push_back(name);
    }
    ::closedir(d);
  }
  int touched = 0;
  // Records come before the sweep below, which would otherwise delete the temporaries they still
  // need. A record is removed whether or not it could be followed.
  for (const std::string& r : records) {
    follow_record(folder, r, ours, &touched);
    if (std::remove((folder + "/" + r).c_str()) == 0) ++touched;
  }
  for (const std::string& t : temps) {
    struct stat sb;
    const std::string path = folder + "/" + t;
    // A temporary whose set was just finished is gone already.
    if (::lstat(path.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode) && std::remove(path.c_str()) == 0) ++touched;
  }
  return touched;
}

}  // extern "C"
