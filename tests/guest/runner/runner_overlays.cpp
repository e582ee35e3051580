#include "tests/guest/runner/runner_overlays.h"

#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config_loader.h"
#include "host/device_startup.h"
#include "interp/autocompile.h"
#include "interp/overlay_capture.h"
#include "interp/overlay_exec.h"
#include "interp/overlay_loader.h"
#include "interp/overlay_startup.h"

namespace fs = std::filesystem;

namespace runner_overlays {

bool start(const std::string& image, bool* on, std::string* error) {
  *on = false;
  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(image), ec).parent_path();
  const fs::path toml = folder / "game.toml";
  if (ec || !fs::is_regular_file(toml, ec)) return true;
  OverlayStartupConfig config;
  try {
    const VelkarionV4::GameConfig game = VelkarionV4::load_game_config(toml);
    if (!game.runtime.overlay_cache) return true;
    // The description was named by the caller (beside the image), so its
    // compile commands are trusted as the program trusts a given one.
    config = startup_overlay_config(game, true);
  } catch (const std::exception& e) {
    *error = toml.string() + ": " + e.what();
    return false;
  }
  config.program_path = (folder / "velk_guest_run").string();
  // The program runs the start-up on a thread of its own and joins it.
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      overlay_cache_startup(config);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure != nullptr) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      *error = std::string("overlay start-up failed: ") + e.what();
    } catch (...) {
      *error = "overlay start-up failed";
    }
    return false;
  }
  *on = true;
  return true;
}

namespace {

bool in_flight(void) {
  int write_state = 0;
  overlay_autocapture_get_gates(nullptr, &write_state, nullptr, nullptr, nullptr, nullptr);
  return write_state != 0 || autocompile_busy() != 0;
}

}  // namespace

bool finish(std::chrono::milliseconds limit) {
  // No VBlank comes any more, so the frame counter stands still; the tick
  // joins a finished writer and hands its capture to the provider, whose
  // poll ends a compile run with the loader's rescan.
  const auto end = std::chrono::steady_clock::now() + limit;
  bool done = true;
  for (;;) {
    overlay_autocapture_tick();
    code_provider_poll_active();
    if (!in_flight()) break;
    if (std::chrono::steady_clock::now() >= end) {
      done = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  autocompile_shutdown();
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  overlay_capture_write_json();
  return done;
}

void report(FILE* out, const char* when, bool full) {
  uint64_t native = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
  std::fprintf(out, "velk_guest_run: overlay %s cache_files=%d libraries=%d native_dispatches=%llu\n", when,
               overlay_loader_cache_file_count(), overlay_loader_library_count(),
               static_cast<unsigned long long>(native));
  if (!full) return;
  static char buf[65536];
  overlay_loader_dump_shadow(buf, int(sizeof buf));
  std::fprintf(out, "velk_guest_run: overlay shadow %s\n", buf);
  autocompile_status_json(buf, sizeof buf);
  std::fprintf(out, "velk_guest_run: overlay autocompile %s\n", buf);
  // The distinct addresses of the recent native runs (entries, and resume
  // points inside functions), so a caller can see which functions ran
  // natively.
  std::vector<char> ring(size_t(4) << 20);
  overlay_loader_dump_native_ring(ring.data(), int(ring.size()));
  std::set<std::string> addrs;
  const std::string r(ring.data());
  const std::string key = "\"addr\":\"";
  for (size_t at = r.find(key); at != std::string::npos; at = r.find(key, at + 1)) {
    addrs.insert(r.substr(at + key.size(), 10));
  }
  std::fprintf(out, "velk_guest_run: overlay native_addrs count=%zu", addrs.size());
  for (const std::string& a : addrs) std::fprintf(out, " %s", a.c_str());
  std::fprintf(out, "\n");
}

}  // namespace runner_overlays
