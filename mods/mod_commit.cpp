// The plan commit: the disc fingerprinted, resources prepared, the plan
// resolved and installed. Installation checks the plan against the real
// disc first (stock overlay ranges, disc-write guards), builds or reuses
// the derived disc through the trusted xdelta3 decoder, saves the state
// file and only then puts the plan in force.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "devices/iso_reader.h"
#include "diag/launch_timing.h"
#include "mods/mod_files.h"
#include "mods/mod_netplay_plans.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "support/sha256.h"

namespace fs = std::filesystem;

namespace VelkarionV4 {

namespace {

// Bytes in a whole raw CD sector and in its user data. Raw disc targets are addressed in units of
// the first, user targets in units of the second.
constexpr uint32_t kRaw = 2352;
constexpr uint32_t kUser = 2048;

// The result keeps its dot, as in ".cue". The cast matters because tolower is undefined for a
// negative char, which a non-ASCII file name can hold.
std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Callers often pass s.last_error itself as the message; the first line is then a harmless
// self-assignment and the second still copies the text out. Returning false lets them write
// "return fail(...)".
bool fail(RuntimeMods& s, std::string* error, const std::string& message) {
  s.last_error = message;
  if (error != nullptr) *error = message;
  return false;
}

// The per-user cache folder: XDG_CACHE_HOME, else HOME/.cache, else a
// private folder of this user in the temporary folder (0700, refused when
// it is a link or belongs to someone else).
bool cache_folder(fs::path& out, std::string& error) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string chosen;
  if (xdg != nullptr) {
    chosen = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    chosen = (fs::path(home) / ".cache").string();
  }
  if (!chosen.empty()) {
    out = chosen;
    return true;
  }
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  const fs::path mine = (ec ? fs::path("/tmp") : tmp) / ("velkarion-" + std::to_string(getuid()));
  // EEXIST is accepted here because the check that follows judges whatever already has that name,
  // whoever made it.
  if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create private cache folder " + mine.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat examines a link itself and not its target, so a link to a folder fails S_ISDIR. The 0077
  // mask refuses any group or other permission: mode 0750 is refused, 0700 passes.
  if (::lstat(mine.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0) {
    error = "refusing private cache folder " + mine.string() + ": not a folder of this user alone";
    return false;
  }
  out = mine;
  return true;
}

// ---- derived disc ----------------------------------------------------------

bool run_xdelta_decode(RuntimeMods& s, const fs::path& decoder, const fs::path& source, const fs::path& patch,
                       const fs::path& output) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = {decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(),
                                   output.string()};
  // These pointers lead into the strings of args, so args must stay alive and unchanged until
  // execv has run. The closing null pointer is how execv finds the end of the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A failed open is not handled here: the child sees the negative descriptor and exits with 127,
  // which the parent reports as a failed decoder.
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (devnull >= 0) ::close(devnull);
    s.last_error = "cannot start trusted xdelta3 decoder";
    return false;
  }
  if (pid == 0) {
    // The patch is outside input: the decoder gets no terminal input and no
    // descriptor of ours beyond standard output and error.
    if (devnull < 0 || ::dup2(devnull, 0) < 0) ::_exit(127);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (devnull >= 0) ::close(devnull);
  int status = 0;
  pid_t done;
  // A signal can interrupt the wait before the child ends. Without the retry a running decoder
  // would be reported as failed and left unreaped.
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  // Only a normal exit with status 0 counts; a decoder killed by a signal fails WIFEXITED.
  if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    s.last_error = "trusted xdelta3 decoder failed";
    return false;
  }
  return true;
}

// Checks only the kind and the size of the file, which is cheap. The callers decide whether the
// content has to be hashed as well.
bool valid_cached_disc(const fs::path& file, const ModResolution::DerivedDisc& d) {
  std::error_code ec;
  const bool regular = fs::is_regular_file(fs::status(file, ec));
  if (ec || !regular) return false;
  const uint64_t size = fs::file_size(file, ec);
  return !ec && size == d.output_size;
}

// "size mtime-ns sha256": what the image was when it last verified.
std::string stamp_of(const fs::path& file, const std::string& sha256) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return std::to_string(uint64_t(st.st_size)) + " " + std::to_string(int64_t(st.st_mtim.tv_sec)) + "." +
         std::to_string(int64_t(st.st_mtim.tv_nsec)) + " " + sha256 + "\n";
}

// Written to a temporary file and renamed, so that a reader never meets half a stamp. Failures are
// silent because a missing stamp only costs another hash of the image at the next commit.
void write_stamp(const fs::path& stamp, const std::string& text) {
  const fs::path tmp = stamp.string() + ".tmp." + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition so that the file is closed even after a short write, and
  // because buffered data may fail to reach the disk only at that point.
  if (std::fclose(f) != 0 || !ok) {
    std::remove(tmp.c_str());
    return;
  }
  std::error_code ec;
  fs::rename(tmp, stamp, ec);
  if (ec) fs::remove(tmp, ec);
}

// A missing file gives an empty string, as gcount is then 0. A stamp is far below 256 bytes (two
// numbers with a nanosecond part and 64 hex digits), so a longer file cannot equal one.
std::string read_small(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(256, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  return text;
}

// The file that holds the sectors. For a CUE that is the first file it names, taken relative to
// the CUE's own folder; any other path comes back unchanged. A CUE that cannot be opened or names
// no file gives an empty path with last_error set.
fs::path raw_image_path(RuntimeMods& s) {
  if (lower_extension(s.stock_disc_path) != ".cue") return s.stock_disc_path;
  std::ifstream in(s.stock_disc_path, std::ios::binary);
  if (!in) {
    s.last_error = "cannot open disc CUE: " + s.stock_disc_path.string();
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string name;
  if (!cue_first_file_name(text.str(), name)) {
    s.last_error = "disc CUE has no source file: " + s.stock_disc_path.string();
    return {};
  }
  return (s.stock_disc_path.parent_path() / name).lexically_normal();
}

// Builds (or reuses) the derived image of the plan; its path in out.
bool prepare_derived_disc(RuntimeMods& s, const ModResolution& plan, fs::path& out) {
  // Uses the first derived disc of the plan, so the caller must have checked that there is one.
  const ModResolution::DerivedDisc& d = plan.derived_discs.front();
  std::string patch_hash;
  // The patch is checked before the cache is looked at, so even a finished image is not reused
  // once its patch is missing or altered.
  if (!sha256_file(d.patch, patch_hash, nullptr) || patch_hash != d.patch_sha256) {
    s.last_error = d.package_id + ": derived-disc patch checksum failed";
    return false;
  }
  const fs::path dir = s.package_manager.root / "cache";
  // The plan's fingerprint names the image, its stamp and the temporary file, so plans with
  // different fingerprints keep separate images side by side.
  const fs::path cache = dir / (plan.fingerprint + ".bin");
  const fs::path stamp = dir / (plan.fingerprint + ".stamp");
  if (valid_cached_disc(cache, d)) {
    // Reused only while it is the file that was verified; otherwise it is
    // hashed again before it is trusted.
    const std::string now = stamp_of(cache, d.output_sha256);
    if (!now.empty() && read_small(stamp) == now) {
      out = cache;
      return true;
    }
    std::string hash;
    // The stamp is missing or no longer fits, for instance after the image was copied and got a
    // new time. If the hash still matches, a new stamp spares the next commit this work; if not,
    // the image is built again below.
    if (sha256_file(cache, hash, nullptr) && hash == d.output_sha256) {
      write_stamp(stamp, stamp_of(cache, d.output_sha256));
      out = cache;
      return true;
    }
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    s.last_error = "cannot create derived-disc cache: " + ec.message();
    return false;
  }
  const char* env = std::getenv("VELKARION_XDELTA3");
  const fs::path decoder = env != nullptr && env[0] != '\0' ? fs::path(env) : s.package_manager.root.parent_path() / "xdelta3";
  if (!fs::is_regular_file(fs::status(decoder, ec))) {
    s.last_error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
    return false;
  }
  const fs::path source = raw_image_path(s);
  if (source.empty()) return false;
  // The process id keeps two running instances from decoding into the same file. A leftover under
  // that name is removed first.
  const fs::path tmp = dir / (plan.fingerprint + ".tmp." + std::to_string(getpid()));
  fs::remove(tmp, ec);
  std::printf("velkarion: building derived disc for %s...\n", d.package_id.c_str());
  if (!run_xdelta_decode(s, decoder, source, d.patch, tmp)) {
    fs::remove(tmp, ec);
    return false;
  }
  // The size test costs almost nothing and comes before the hash, which has to read the whole
  // image.
  if (!valid_cached_disc(tmp, d)) {
    fs::remove(tmp, ec);
    s.last_error = d.package_id + ": derived disc has the wrong output size";
    return false;
  }
  std::string hash;
  if (!sha256_file(tmp, hash, nullptr) || hash != d.output_sha256) {
    fs::remove(tmp, ec);
    s.last_error = d.package_id + ": derived disc checksum failed";
    return false;
  }
  // Taken from the file that was just hashed. The rename keeps size and modification time, so the
  // text also fits the published image.
  const std::string stamp_text = stamp_of(tmp, d.output_sha256);
  // Both names are in the same folder, so the rename replaces the cache file in one step and no
  // unfinished image ever appears under the cache name.
  fs::rename(tmp, cache, ec);
  if (ec) {
    // A second error code keeps the removal from overwriting the reason for the failed rename,
    // which goes into the message.
    std::error_code rm;
    fs::remove(tmp, rm);
    s.last_error = "cannot publish derived-disc cache: " + ec.message();
    return false;
  }
  write_stamp(stamp, stamp_text);
  std::printf("velkarion: cached derived disc %s\n", cache.string().c_str());
  out = cache;
  return true;
}

// ---- the real disc under the plan -----------------------------------------

// Hashes the stock bytes an overlay replaces; false with last_error set
// when they cannot be read.
bool stock_range_sha256(RuntimeMods& s, const ModResolution::Overlay& o, std::string& out) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  uint64_t offset = o.offset;
  uint64_t remaining = o.payload.size();
  std::vector<uint8_t> piece(kRaw);
  if (lower_extension(s.stock_disc_path) != ".chd") {
    const fs::path file = raw_image_path(s);
    if (file.empty()) return false;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) {
      s.last_error = "cannot open stock image range: " + file.string();
      return false;
    }
    // Closes the file on each of the return paths below.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
    if (fseeko(f, 0, SEEK_END) != 0 || ftello(f) < 0) {
      s.last_error = "cannot size stock image: " + file.string();
      return false;
    }
    const uint64_t size = uint64_t(ftello(f));
    // A file whose size is a multiple of 2352 is read as raw sectors. This matters only for
    // user-data overlays, whose offsets then have to be translated.
    const bool raw = size != 0 && size % kRaw == 0;
    while (remaining > 0) {
      uint64_t pos = offset, len = remaining;
      if (o.target == ModPatchTarget::disc_user && raw) {
        // User offsets skip the parts of a raw sector around its user data, which is taken to
        // start 24 bytes in. Offset 5000 is byte 904 of sector 2, so pos is 2 * 2352 + 24 + 904 =
        // 5632, and at most 2048 - 904 = 1144 bytes are read before the next sector.
        pos = (offset / kUser) * kRaw + 24 + offset % kUser;
        len = std::min<uint64_t>(len, kUser - offset % kUser);
      }
      len = std::min<uint64_t>(len, kUser);
      // Written as a subtraction after pos has been tested, because pos + len could wrap around
      // for a huge offset.
      if (pos > size || size - pos < len) {
        s.last_error = "overlay expected range exceeds stock image";
        return false;
      }
      if (fseeko(f, off_t(pos), SEEK_SET) != 0 || std::fread(piece.data(), 1, size_t(len), f) != len) {
        s.last_error = "cannot read stock image overlay range";
        return false;
      }
      psx_sha256_update(&ctx, piece.data(), size_t(len));
      offset += len;
      remaining -= len;
    }
  } else {
    PS1::ISOReader reader;
    if (!reader.Open(s.stock_disc_path.string())) {
      s.last_error = "cannot open stock CHD range: " + s.stock_disc_path.string();
      return false;
    }
    // The reader delivers whole sectors, so a CHD needs no 24-byte translation: the target picks
    // the read call and the sector size together.
    const uint32_t sector_size = o.target == ModPatchTarget::disc_raw ? kRaw : kUser;
    while (remaining > 0) {
      const uint64_t sector = offset / sector_size, start = offset % sector_size;
      // Compared in 64 bits before the casts below, which would otherwise cut a huge sector number
      // down to one that exists.
      if (sector >= reader.GetSectorCount()) {
        s.last_error = "overlay expected range exceeds stock CHD";
        return false;
      }
      const bool ok = o.target == ModPatchTarget::disc_raw ? reader.ReadRawSector(uint32_t(sector), piece.data())
                                                           : reader.ReadSector(uint32_t(sector), piece.data());
      if (!ok) {
        s.last_error = "cannot decode stock CHD overlay range";
        return false;
      }
      // Takes the rest of this sector or of the overlay, whichever is shorter. With 2048-byte
      // sectors, start 2000 and 100 bytes left, this pass hashes 48 bytes and the next one 52 from
      // the start of the following sector.
      const uint64_t len = std::min<uint64_t>(sector_size - start, remaining);
      psx_sha256_update(&ctx, piece.data() + start, size_t(len));
      offset += len;
      remaining -= len;
    }
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  char text[65];
  psx_sha256_hex(digest, text);
  out = text;
  return true;
}

// Every disc-side write's guard must match the image that will be mounted,
// or the run would see some writes applied and others refused.
bool check_disc_guards(RuntimeMods& s, const ModResolution& plan, const fs::path& image) {
  // A plan that writes only to the main executable, or not at all, passes without the image being
  // opened.
  bool any = false;
  for (const auto& w : plan.writes) any = any || w.target != ModPatchTarget::main_exe;
  if (!any) return true;
  PS1::ISOReader reader;
  if (!reader.Open(image.string())) {
    s.last_error = "cannot open disc image to check mod writes: " + image.string();
    return false;
  }
  std::vector<uint8_t> sector(kRaw);
  // The sector buffer is reused from byte to byte. -1 means nothing is loaded yet, and loaded_raw
  // is part of the key because the same sector number holds different bytes when read raw and as
  // user data.
  int64_t loaded = -1;
  bool loaded_raw = false;
  for (const auto& w : plan.writes) {
    if (w.target == ModPatchTarget::main_exe) continue;
    const bool raw = w.target == ModPatchTarget::disc_raw;
    const uint32_t size = raw ? kRaw : kUser;
    for (size_t i = 0; i < w.expected.size(); ++i) {
      // Guards may cross sectors. A user-data guard of 10 bytes at 4090 compares 6 bytes at 2042
      // in sector 1 and 4 bytes at 0 in sector 2.
      const uint64_t at = w.address + i;
      const uint64_t lba = at / size;
      if (int64_t(lba) != loaded || loaded_raw != raw) {
        const bool ok = lba < reader.GetSectorCount() &&
                        (raw ? reader.ReadRawSector(uint32_t(lba), sector.data()) : reader.ReadSector(uint32_t(lba), sector.data()));
        if (!ok) {
          s.last_error = w.package_id + "/" + w.feature_id + ": cannot read the disc under a mod write at " +
                         byte_resource(w.target, at);
          return false;
        }
        loaded = int64_t(lba);
        loaded_raw = raw;
      }
      if (sector[at % size] != w.expected[i]) {
        s.last_error = w.package_id + "/" + w.feature_id + ": disc write guard does not match the image at " +
                       byte_resource(w.target, at);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// All checks that can refuse the plan come before the first change to the plan in force, so a
// refused plan leaves the previous one, its hooks and its indexes as they were. Each refusal goes
// through fail, which fills last_error and the caller's error.
bool install_plan(ModResolution plan, bool persist_state, bool netplay_strict, std::string* error) {
  RuntimeMods& s = runtime_mods();
  for (const auto& i : plan.implicit_features) {
    std::printf("velkarion: mod feature %s/%s activated implicitly (required by %s/%s)\n", i.package_id.c_str(),
                i.feature_id.c_str(), i.required_by_package_id.c_str(), i.required_by_feature_id.c_str());
  }
  if (!plan.ok) {
    std::string joined;
    for (size_t i = 0; i < plan.errors.size(); ++i) joined += (i == 0 ? "" : "\n") + plan.errors[i];
    return fail(s, error, joined);
  }
  if (netplay_strict) {
    // A resource without loaded bytes or without a 64-digit hash cannot be compared between
    // players, so it refuses a netplay commit.
    for (const auto& r : plan.resources) {
      if (r.bytes == nullptr || r.sha256.size() != 64) {
        return fail(s, error, r.package_id + "/" + r.feature_id +
                                  ": netplay requires a verified size and SHA-256 for resource " + r.resource_id);
      }
    }
    std::string message;
    if (!mod_runtime_verify_session_plan_fp(&message)) return fail(s, error, message);
  }
  {
    HostLaunchTimingScope scope(HOST_LAUNCH_OVERLAY_VERIFY, nullptr, nullptr, host_launch_timing_ring());
    // Overlays are compared with the stock disc, even when the plan also has a derived one. An
    // overlay that states no expected hash is not compared.
    for (const auto& o : plan.overlays) {
      if (o.expected_sha256.empty()) continue;
      s.last_error.clear();
      std::string hash;
      if (!stock_range_sha256(s, o, hash)) return fail(s, error, s.last_error);
      if (hash != o.expected_sha256) {
        return fail(s, error, o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed");
      }
    }
    scope.record.ok = 1;
  }
  fs::path derived;
  {
    HostLaunchTimingScope scope(HOST_LAUNCH_DERIVED_DISC, nullptr, nullptr, host_launch_timing_ring());
    if (!plan.derived_discs.empty() && !prepare_derived_disc(s, plan, derived)) return fail(s, error, s.last_error);
    scope.record.ok = 1;
  }
  // Runs after the derived disc is built, because the guards must match the image that gets
  // mounted: the derived one if the plan has it, otherwise the stock disc.
  if (!check_disc_guards(s, plan, derived.empty() ? s.stock_disc_path : derived)) return fail(s, error, s.last_error);
  if (persist_state) {
    // A selection that is already on disk is not written again (nothing
    // selected and no state.toml is the common case), and one that cannot
    // be written is a warning: a read-only install still launches.
    HostLaunchTimingScope scope(HOST_LAUNCH_SAVE_STATE, nullptr, nullptr, host_launch_timing_ring());
    std::string save_error;
    if (s.package_manager.state_matches_disk() || s.package_manager.save_state(&save_error)) {
      scope.record.ok = 1;
    } else {
      std::fprintf(stderr, "velkarion: the mod selection was not saved, the game starts with it anyway: %s\n",
                   save_error.c_str());
    }
  }
  // The hook tables were built from the outgoing plan's plugins, so they are emptied before that
  // plan is replaced. mod_runtime_activate_plugins builds the new ones.
  clear_function_entry_hooks();
  s.disc_extents.clear();
  s.audio_tracks.clear();
  s.extent_base = 0;
  // plan is moved from here on; the code below must read s.plan.
  s.plan = std::move(plan);
  {
    HostLaunchTimingScope scope(HOST_LAUNCH_BUILD_DISC_INDEX, nullptr, nullptr, host_launch_timing_ring());
    // The four indexes map a sector number to positions in s.plan.writes or s.plan.overlays, in
    // plan order. They hold plain positions, so those two vectors must not be reordered or
    // shortened without building the indexes again.
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    for (uint32_t i = 0; i < s.plan.writes.size(); ++i) {
      const auto& w = s.plan.writes[i];
      if (w.target == ModPatchTarget::disc_raw) s.raw_write_index[uint32_t(w.address / kRaw)].push_back(i);
      if (w.target == ModPatchTarget::disc_user) s.user_write_index[uint32_t(w.address / kUser)].push_back(i);
    }
    for (uint32_t j = 0; j < s.plan.overlays.size(); ++j) {
      const auto& o = s.plan.overlays[j];
      // An empty payload at offset 0 would make the last-byte calculation below wrap around and
      // the loop run over a gigantic range of sectors.
      if (o.payload.empty()) continue;
      const bool raw = o.target == ModPatchTarget::disc_raw;
      const uint64_t size = raw ? kRaw : kUser;
      auto& index = raw ? s.raw_overlay_index : s.user_overlay_index;
      // An overlay is listed under each sector it touches. A user-data overlay of 100 bytes at
      // 2000 ends at byte 2099 and is entered for sectors 0 and 1.
      for (uint64_t sec = o.offset / size; sec <= (o.offset + o.payload.size() - 1) / size; ++sec) {
        index[uint32_t(sec)].push_back(j);
      }
    }
    scope.record.ok = 1;
  }
  // Stays empty when the plan has no derived disc.
  s.effective_disc_path = derived;
  // Both flags describe the previous plan's writes to the main executable, so a new plan starts
  // with them cleared.
  s.main_writes_applied = false;
  s.main_writes_refused = false;
  s.last_error.clear();
  return true;
}

// Does nothing and reports success when the mod runtime is not initialized, so a launch without
// mods goes through.
bool mod_runtime_prepare_resources(const std::string& disc_path, std::string* error) {
  HostLaunchTimingScope scope(HOST_LAUNCH_PREPARE_RESOURCES, nullptr, nullptr, host_launch_timing_ring());
  RuntimeMods& s = runtime_mods();
  if (!s.initialized) {
    scope.record.ok = 1;
    return true;
  }
  // The imports folder matters only to a package that has media prepared;
  // an unsafe fallback folder refuses only such a commit.
  bool preparing = false;
  // Only the selected version of each package counts; an unselected one that prepares media does
  // not call for the cache folder.
  for (const auto& [id, versions] : s.package_manager.packages) {
    const ModPackage* p = s.package_manager.selected_package(id);
    preparing = preparing || (p != nullptr && !p->prepare_provider.empty());
  }
  fs::path cache;
  std::string reason;
  if (preparing && !cache_folder(cache, reason)) return fail(s, error, reason);
  const fs::path imports = preparing ? cache / "velkarion" / "imports" : fs::path();
  if (!s.package_manager.prepare_resources(s.game_id, disc_path, imports, &s.last_error, false)) {
    if (error != nullptr) *error = s.last_error;
    return false;
  }
  scope.record.ok = 1;
  return true;
}

// Prepares, resolves and installs in that order, and stops at the first step that fails. An
// offline commit saves the selection; a netplay commit does not, but applies the strict resource
// and session checks instead.
bool mod_runtime_commit(const char* disc_path, std::string* error, bool offline) {
  HostLaunchTimingScope scope(HOST_LAUNCH_COMMIT, nullptr, nullptr, host_launch_timing_ring());
  RuntimeMods& s = runtime_mods();
  s.netplay_view_active = false;
  if (!s.initialized) {
    scope.record.ok = 1;
    return true;
  }
  const fs::path disc = disc_path != nullptr ? fs::path(disc_path) : fs::path();
  // Hashing a disc image is slow, so the hash is kept for as long as the path stays the same. A
  // failed hash does not stop the commit at this point.
  if (disc != s.stock_disc_path) {
    HostLaunchTimingScope hash_scope(HOST_LAUNCH_DISC_HASH, nullptr, nullptr, host_launch_timing_ring());
    if (!disc.empty()) psx_mod_counter_add("startup.disc_hash", 1);
    std::string hash, ignored;
    if (sha256_file(disc, hash, &ignored)) hash_scope.record.ok = 1;
    s.stock_disc_path = disc;
    s.disc_sha256 = hash;
  }
  if (!mod_runtime_prepare_resources(disc.string(), error)) return false;
  ModResolution plan;
  {
    HostLaunchTimingScope resolve_scope(HOST_LAUNCH_RESOLVE, nullptr, nullptr, host_launch_timing_ring());
    plan = s.package_manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    resolve_scope.record.ok = plan.ok ? 1 : 0;
  }
  // A plan that did not resolve is passed on as well: install_plan joins its errors into one
  // message and refuses it.
  const bool ok = install_plan(std::move(plan), offline, !offline, error);
  scope.record.ok = ok ? 1 : 0;
  return ok;
}

// This is a full offline commit, not a trial run: it installs the plan and saves the selection.
bool mod_runtime_prepare_for_launcher(const std::string& disc_path, std::string* error) {
  return mod_runtime_commit(disc_path.c_str(), error, true);
}

bool mod_runtime_try_prepare_cached(const std::string&) { return false; }

}  // namespace VelkarionV4
