// The texture-pack session: building one from a pack root, installing it,
// live switching on builder threads, dump switching and the diagnostic
// record.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

#include "enhance/hd_textures_internal.h"

namespace fs = std::filesystem;

namespace hd_front {

// Builds, installs, swaps and ends the one installed session, and reports its state. build_session
// fills a fresh Session without touching the installed one, and commit_session then puts it in
// place, carrying the upload tracking over when the root is unchanged. The plain configure call
// runs both in a row; the async one runs the build on a detached thread and leaves the result for
// the poll, which commits it on its caller's thread. Builder and caller meet in the s_async_
// variables under s_async_mx, while session and generation are used without that lock, so builders
// must keep away from them.
std::unique_ptr<Session> session;
// Goes up with each completed install and each shutdown. The renderer's cache lookup takes a
// generation beside the key, so keys of an earlier session can be told from present ones.
uint64_t generation = 1;

namespace {

// The OpenGL renderer's side, as it registered it (all null until then).
HdTexturesGlSide s_gl = {};

// Its hold, cache clear and mode switch; each does nothing while the
// renderer has not registered it.
void gl_sync(const char* tag) {
  if (s_gl.render_thread_sync != nullptr) s_gl.render_thread_sync(tag);
}

void gl_clear_cache() {
  if (s_gl.clear_cache != nullptr) s_gl.clear_cache();
}

void gl_set_mode(int on) {
  if (s_gl.set_mode != nullptr) s_gl.set_mode(on);
}

constexpr size_t kMessagesKept = 32;

// Live switching: the newest request and its waiting result. Builders are
// never waited for, not even at exit: a big pack's scan would hold the
// program's end for as long as it takes. The exit guard marks the process
// as leaving; a builder that finishes after that leaves its result and all
// of this state alone, and the lock it takes to find out is never destroyed.
std::mutex& s_async_mx = *new std::mutex;
// Number of the newest request. A builder may deliver only while its own number still equals this,
// so raising it is enough to make running builders stale.
uint64_t s_async_want = 0;
// Set for a failed build as well as a good one; s_async_failed tells which. The poll clears it.
bool s_async_has = false;
bool s_async_failed = false;
std::unique_ptr<Session> s_async_ready;
std::string s_async_error;
bool s_exiting = false;  // under s_async_mx
// A test hook; builders that outlive a shutdown may still read it.
std::atomic<void (*)(uint64_t, int)> s_builder_hook{nullptr};

// Destroyed before the state above: builders still running are dropped
// (their results stale), then the waiting and the installed session go.
struct ExitGuard {
  ~ExitGuard() {
    std::unique_ptr<Session> waiting;
    {
      std::lock_guard<std::mutex> lock(s_async_mx);
      s_exiting = true;
      ++s_async_want;
      s_async_has = false;
      // Moved out under the lock and destroyed after it, so a builder waiting for the lock is not
      // held up by a pack's destruction.
      waiting = std::move(s_async_ready);
    }
    waiting.reset();
    session.reset();
  }
} s_exit_guard;

void put(char* buffer, size_t size, const std::string& text) {
  if (buffer != nullptr && size != 0) std::snprintf(buffer, size, "%s", text.c_str());
}

bool ends_with(const std::string& s, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap for a string shorter than the
  // suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

fs::path normal_absolute(const std::string& root) {
  // Normalising keeps a trailing separator, which makes filename() empty: "packs/a/" has to become
  // "packs/a" before the folder name can be compared. has_relative_path() ends the loop at the
  // file system root, whose filename is empty too.
  fs::path p = fs::absolute(fs::path(root)).lexically_normal();
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// Returns false with a message in error, or throws from the file system calls, so callers need a
// catch. After a failure the slot can still hold a half-filled session; the result decides, not
// the pointer.
bool build_session(const std::string& root, int replacements, int dumps, std::unique_ptr<Session>* slot, char* error,
                   size_t error_size) {
  *slot = std::make_unique<Session>();
  Session* s = slot->get();
  s->root = root;
  s->replacements = replacements != 0;
  s->dumps = dumps != 0;
  const fs::path abs = normal_absolute(root);
  std::error_code ec;
  // The folder counts as the first layout when it or its parent holds Hashes.ini, or by name
  // alone: "packs/abc-texture-replacements" is taken even without the file.
  const bool detected = fs::exists(abs / "Hashes.ini", ec) || fs::exists(abs.parent_path() / "Hashes.ini", ec) ||
                        ends_with(abs.filename().string(), "-texture-replacements");
  HdTexturePack* hd = nullptr;
  if (detected) {
    // A folder that looks like this layout has to load as it, so the failure and its message go to
    // the caller.
    if (hd_texture_pack_create(root.c_str(), &hd, error, error_size) == 0) return false;
  } else {
    // Here the layout is merely tried. Its message goes to a scratch buffer, so error stays free
    // for the other pack below.
    char ignored[256];
    hd_texture_pack_create(root.c_str(), &hd, ignored, sizeof ignored);
  }
  s->hd_pack.reset(hd);
  if (!s->hd_pack) {
    // A root that is itself named "replacements" gets its sibling folder one level up:
    // "packs/a/replacements" leads to "packs/a/dumps", not to a second "replacements" inside the
    // first.
    const fs::path pack_dir = abs.filename() == "replacements" ? abs.parent_path() : abs;
    // A root that is no folder is left to the pack's own message.
    if (!fs::exists(abs, ec) || fs::is_directory(abs, ec)) {
      // This form throws on failure, unlike the checks with ec around it; folders that already
      // exist are left as they are.
      fs::create_directories(pack_dir / "replacements");
      fs::create_directories(pack_dir / "dumps");
    }
  }
  DuckTexturePack* duck = nullptr;
  const int ok = duck_texture_pack_create(root.c_str(), &duck, error, error_size);
  // Adopted before the result is looked at, so whatever the call handed out is destroyed with the
  // session even when it failed.
  s->duck_pack.reset(duck);
  return ok != 0;
}

// Takes over the fresh session. The steps that can refuse come before the mode switch and the
// move, so on a refusal the fresh session is destroyed and the old one stays installed, with its
// GL cache already emptied.
bool commit_session(std::unique_ptr<Session> fresh, char* error, size_t error_size) {
  try {
    gl_sync("hd_install");
    if (session) {
      gl_clear_cache();
      char message[256] = "";
      // The old pack is about to be destroyed, so its dumps are flushed first. A negative result
      // refuses the install and is kept in last_error for the diagnostic record.
      if (duck_texture_pack_flush_dumps(session->duck_pack.get(), message, sizeof message) < 0) {
        session->last_error = message;
        put(error, error_size, message);
        return false;
      }
      // Tracking carries over for the same root and a session that was in use. Roots are compared
      // as given, so "packs/a" and "packs/a/" count as different and the fresh session starts with
      // empty tracking.
      if ((session->replacements || session->dumps) && session->root == fresh->root) {
        if (duck_texture_pack_copy_tracking(fresh->duck_pack.get(), session->duck_pack.get()) == 0) {
          put(error, error_size, "Could not preserve texture-upload tracking during reload.");
          return false;
        }
        if (session->hd_pack && fresh->hd_pack) {
          uint8_t* blob = nullptr;
          uint64_t size = 0;
          if (hd_texture_pack_tracking_state_save(session->hd_pack.get(), &blob, &size) == 0) {
            put(error, error_size, "Could not save Beetle texture-upload tracking during reload.");
            return false;
          }
          const int loaded = hd_texture_pack_tracking_state_load(fresh->hd_pack.get(), blob, size);
          // Freed before the result is examined, so both outcomes release the blob.
          std::free(blob);
          if (loaded == 0) {
            put(error, error_size, "Could not restore Beetle texture-upload tracking during reload.");
            return false;
          }
          // The staged rectangles belong to the tracking just restored; a later restage replays
          // them.
          fresh->staged_uploads = session->staged_uploads;
        }
      }
    }
    gl_set_mode(fresh->replacements || fresh->dumps ? 1 : 0);
    // Also covers a first install, which skips the clear above, and comes before the move that
    // destroys the old session.
    gl_clear_cache();
    session = std::move(fresh);
    ++generation;
    HdTexturePackInfo hd_info{};
    DuckTexturePackInfo duck_info{};
    hd_texture_pack_get_info(session->hd_pack.get(), &hd_info);
    duck_texture_pack_get_info(session->duck_pack.get(), &duck_info);
    const bool hd = session->hd_pack != nullptr;
    // With an HD pack the first two counts are taken from it; the ignored count comes from the
    // other pack either way.
    std::printf("velkarion: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", session->root.c_str(),
                static_cast<size_t>(hd ? hd_info.replacements : duck_info.replacements),
                static_cast<size_t>(hd ? hd_info.ambiguous : duck_info.ambiguous),
                static_cast<size_t>(duck_info.ignored));
    if (duck_info.message != nullptr && duck_info.message[0] != '\0')
      std::fprintf(stderr, "velkarion: texture pack: %s\n", duck_info.message);
    return true;
  } catch (const std::exception& e) {
    put(error, error_size, e.what());
    return false;
  }
}

// Thread body of one live switch. The root is taken by value because the thread outlives the
// caller's string, and build errors are caught here because an exception leaving a thread function
// ends the process.
void builder_main(uint64_t request, std::string root, int replacements, int dumps) {
  std::unique_ptr<Session> built;
  char error[512] = "";
  bool ok = false;
  try {
    ok = build_session(root, replacements, dumps, &built, error, sizeof error);
  } catch (const std::exception& e) {
    put(error, sizeof error, e.what());
    ok = false;
  }
  if (!ok) built.reset();
  // The hook gets 0 when the build is done but not yet delivered, and 1 after delivery and
  // clean-up; a builder that finds the process leaving does not reach the second call.
  if (auto hook = s_builder_hook.load()) hook(request, 0);
  std::unique_ptr<Session> dropped;
  {
    std::lock_guard<std::mutex> lock(s_async_mx);
    if (s_exiting) {
      // The process is leaving and takes the pack with it; nothing of the
      // session module may be touched any more.
      (void)built.release();
      return;
    }
    // With requests 4 and 5 started, builder 4 finds 5 here and drops its pack, whichever of the
    // two finishes first after that.
    if (request == s_async_want) {
      s_async_has = true;
      s_async_failed = !ok;
      if (ok) {
        // A finished session that was not polled yet is replaced: it moves to dropped and is
        // destroyed after the lock is released.
        dropped = std::move(s_async_ready);
        s_async_ready = std::move(built);
      }
      s_async_error = error;
    } else {
      dropped = std::move(built);
    }
  }
  // Packs are destroyed outside the lock.
  dropped.reset();
  built.reset();
  if (auto hook = s_builder_hook.load()) hook(request, 1);
}

// Joins the non-empty texts with "; ": a pack message "a", an empty last_error and a switch_error
// "c" give "a; c".
std::string diagnostic_text(Session* s, const char* pack_message) {
  std::string text = pack_message != nullptr ? pack_message : "";
  for (const std::string* extra : {&s->last_error, &s->switch_error}) {
    if (extra->empty()) continue;
    if (!text.empty()) text += "; ";
    text += *extra;
  }
  return text;
}

}  // namespace

bool gl_cached(uint64_t key, uint64_t generation, uint32_t* width, uint32_t* height) {
  return s_gl.cached != nullptr && s_gl.cached(key, generation, width, height) != 0;
}

}  // namespace hd_front

using namespace hd_front;

// Null takes the registration back: the struct becomes all null and the helpers above do nothing
// again.
void gpu_hd_textures_set_gl_side(const HdTexturesGlSide* side) { s_gl = side != nullptr ? *side : HdTexturesGlSide{}; }

void gpu_hd_textures_set_builder_hook(void (*hook)(uint64_t, int)) { s_builder_hook = hook; }

extern "C" {

// The build finishes before the commit starts, so a pack that fails to build leaves the installed
// session running.
int gpu_hd_textures_configure(const char* root, int replacements, int dumps, char* error, size_t error_size) {
  if (error != nullptr && error_size != 0) error[0] = '\0';
  if (root == nullptr || root[0] == '\0') {
    // An empty root with both switches off is a request to end the session and succeeds; with
    // either switch on it is an error.
    if (!replacements && !dumps) {
      gpu_hd_textures_shutdown();
      return 1;
    }
    put(error, error_size, "Select an external texture-pack directory.");
    return 0;
  }
  std::unique_ptr<Session> built;
  try {
    if (!build_session(root, replacements, dumps, &built, error, error_size)) return 0;
  } catch (const std::exception& e) {
    put(error, error_size, e.what());
    return 0;
  }
  return commit_session(std::move(built), error, error_size) ? 1 : 0;
}

// A result of 1 means the builder was started, not that the pack is in place; that shows at a
// later poll. With no session installed, or without a root, the call does the whole work before it
// returns.
int gpu_hd_textures_configure_async(const char* root, int replacements, int dumps) {
  if (root != nullptr && root[0] != '\0' && session) {
    std::lock_guard<std::mutex> lock(s_async_mx);
    // Numbered under the lock and before the thread starts, so a builder cannot meet a wanted
    // number below its own.
    const uint64_t request = ++s_async_want;
    try {
      std::thread(builder_main, request, std::string(root), replacements, dumps).detach();
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velkarion: HD textures: %s\n", e.what());
      return 0;
    }
  }
  char error[512] = "";
  if (gpu_hd_textures_configure(root, replacements, dumps, error, sizeof error) != 0) return 1;
  std::fprintf(stderr, "velkarion: HD textures: %s\n", error);
  return 0;
}

void gpu_hd_textures_poll_async(void) {
  bool failed;
  std::unique_ptr<Session> ready;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(s_async_mx);
    if (!s_async_has) return;
    s_async_has = false;
    failed = s_async_failed;
    // Taken out under the lock and committed after it, so builders do not wait for the dump flush
    // and the swap.
    ready = std::move(s_async_ready);
    error = s_async_error;
  }
  if (failed) {
    std::fprintf(stderr, "velkarion: HD textures (live switch): %s\n", error.c_str());
    if (session) session->switch_error = "live switch: " + error;
  }
  // Not an alternative to the failure above: a failed newer request leaves an earlier unpolled
  // session in place, and it is installed here.
  if (ready) {
    char message[512] = "";
    if (!commit_session(std::move(ready), message, sizeof message)) {
      std::fprintf(stderr, "velkarion: HD textures (live switch): %s\n", message);
      if (session) session->switch_error = std::string("live switch: ") + message;
    }
  }
}

int gpu_hd_textures_reload(char* error, size_t error_size) {
  if (error != nullptr && error_size != 0) error[0] = '\0';
  if (!session) {
    put(error, error_size, "No texture-pack session is active.");
    return 0;
  }
  // A copy, because the commit destroys the session that owns the string while configure still
  // holds the pointer.
  const std::string root = session->root;
  return gpu_hd_textures_configure(root.c_str(), session->replacements, session->dumps, error, error_size);
}

void gpu_hd_textures_shutdown(void) {
  std::unique_ptr<Session> waiting;
  {
    // Builders still scanning are dropped, not joined: their results are
    // stale from here on and each thread counts itself out when it ends.
    std::lock_guard<std::mutex> lock(s_async_mx);
    ++s_async_want;
    s_async_has = false;
    waiting = std::move(s_async_ready);
  }
  waiting.reset();
  // The renderer is synced, switched off and emptied before the session and its packs go away.
  gl_sync("hd_shutdown");
  gl_set_mode(0);
  gl_clear_cache();
  session.reset();
  ++generation;
}

void gpu_hd_textures_set_dump_enabled(int on) {
  const bool want = on != 0;
  if (!session || session->dumps == want) return;
  gl_sync("hd_set_dump");
  if (!want) {
    char message[256] = "";
    if (duck_texture_pack_flush_dumps(session->duck_pack.get(), message, sizeof message) < 0) {
      // The message stays for the diagnostic record; the pack's dump error is
      // cleared so that later switches and reloads are not refused for it.
      session->last_error = message;
      duck_texture_pack_reset_dump(session->duck_pack.get());
    }
  } else if (!session->replacements) {
    // The session was idle until now, so dumping starts from empty tracking.
    gpu_hd_textures_reset_tracking();
  }
  // Turning dumps off keeps the mode on while replacements still need it.
  gl_set_mode(want || session->replacements ? 1 : 0);
  session->dumps = want;
  session->dump_failed = false;
}

// Leaves staged_uploads alone on purpose of the restage, which calls this first and then replays
// that list.
void gpu_hd_textures_reset_tracking(void) {
  if (!session) return;
  gl_sync("hd_reset_tracking");
  gl_clear_cache();
  session->compositions.clear();
  session->composition_bytes = 0;
  // Otherwise the end of a copy begun before the reset would be applied to tracking that no longer
  // knows its start.
  session->copy_pending = false;
  hd_texture_pack_reset_tracking(session->hd_pack.get());
  duck_texture_pack_reset_tracking(session->duck_pack.get());
}

int gpu_hd_textures_replacements_enabled(void) { return session && session->replacements ? 1 : 0; }
int gpu_hd_textures_dump_enabled(void) { return session && session->dumps ? 1 : 0; }
int gpu_hd_textures_active(void) { return session && (session->replacements || session->dumps) ? 1 : 0; }

// The two strings handed out belong to the session, so they must not be used after it is replaced
// or shut down.
void gpu_hd_textures_get_diag(HdTextureDiag* diag) {
  if (diag == nullptr) return;
  *diag = HdTextureDiag{};
  diag->root = "";
  diag->diagnostic = "";
  if (!session) return;
  gl_sync("hd_diag");
  Session* s = session.get();
  diag->root = s->root.c_str();
  diag->active = s->replacements || s->dumps;
  diag->replacements = s->replacements;
  diag->dump = s->dumps && !s->dump_failed;
  diag->format = s->hd_pack ? 1 : 2;
  diag->draw_queries = s->draw_queries;
  diag->matched_draws = s->matched_draws;
  diag->ready_draws = s->ready_draws;
  diag->applied_draws = s->applied_draws;
  diag->composition_hits = s->composition_hits;
  diag->composition_builds = s->composition_builds;
  diag->composition_pixels = s->composition_pixels;
  diag->gl_uploads = s->gl_uploads;
  diag->gl_evictions = s->gl_evictions;
  DuckTexturePackInfo info{};
  duck_texture_pack_get_info(s->duck_pack.get(), &info);
  diag->dumped_textures = info.dumps_queued;
  diag->pending_dump_sources = info.pending_sources;
  diag->decoded_images = info.decodes;
  diag->decode_evictions = info.evictions;
  diag->decoded_bytes = info.decoded_bytes;
  diag->replacement_count = info.replacements;
  if (s->hd_pack) {
    HdTexturePackInfo hd{};
    hd_texture_pack_get_info(s->hd_pack.get(), &hd);
    diag->replacement_count = hd.replacements;
  }
  const std::string text = diagnostic_text(s, info.message);
  // An unchanged text is not added again, so repeated calls return the same pointer. In a deque,
  // adding at the back and removing at the front leave the other elements where they are.
  if (s->messages.empty() || s->messages.back() != text) {
    s->messages.push_back(text);
    // Older texts are dropped; the one handed out last stays valid.
    while (s->messages.size() > kMessagesKept) s->messages.pop_front();
  }
  diag->diagnostic = s->messages.back().c_str();
}

void gpu_hd_textures_note_applied(void) {
  if (session) ++session->applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
  if (!session) return;
  if (evicted)
    ++session->gl_evictions;
  else
    ++session->gl_uploads;
}

}  // extern "C"
