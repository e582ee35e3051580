// Debug commands for save-state requests and status, the turbo switch, the
// four retired execution-control commands and the dirty-break watch.
#include <cstdio>
#include <cstring>

#include "core/psx_exceptions.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "mods/mod_runtime.h"
#include "state/netplay.h"
#include "state/savestate.h"

void handle_savestate(int id, const char* req) {
  int64_t slot = -1;
  // The upper bound keeps the later casts to int exact: 2147483647 passes, 2147483648 is refused.
  // A negative slot gets the same error as a missing one.
  if (!json_get_int(req, "slot", &slot) || slot < 0 || slot > 0x7FFFFFFF) {
    debug_send_error(id, "missing slot");
    return;
  }
  char op[16];
  if (json_get_str(req, "op", op, sizeof op) == nullptr) {
    debug_send_error(id, "missing op");
    return;
  }
  const bool save = std::strcmp(op, "save") == 0;
  if (!save && std::strcmp(op, "load") != 0) {
    debug_send_error(id, "op must be save|load");
    return;
  }
  int result;
  // In a netplay session the request must go through the netplay layer, and a guest is turned away
  // before any request is made. Outside a session the savestate module is asked directly.
  if (psx_netplay_active() != 0) {
    if (psx_netplay_is_host() == 0) {
      debug_send_error(id, "savestate refused (netplay guest; host-only)");
      return;
    }
    result = save ? psx_netplay_request_save(int(slot)) : psx_netplay_request_load(int(slot));
  } else {
    result = save ? savestate_request_save(int(slot)) : savestate_request_load(int(slot));
  }
  // A nonzero result means the request was taken, and ok reports no more than that;
  // handle_savestate_status reads the state separately.
  if (result != 0) {
    // op can be echoed without escaping because by now it is exactly save or load.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, int(slot));
  } else {
    debug_send_error(id,
                     "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
  }
}

void handle_savestate_status(int id, const char*) {
  char inner[256];
  inner[0] = '\0';
  savestate_status_json(inner, int(sizeof inner));
  // The status text is spliced in as bare members, so it must come without braces of its own.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, inner);
}

void handle_snapshot_status(int id, const char*) {
  const uint32_t pc = psx_irq_resume_context_snapshot_pc();
  const bool callback = psx_mod_function_entry_active();
  const uint32_t depth = psx_snapshot_host_call_depth();
  const uint32_t site = psx_irq_resume_context_snapshot_site();
  // Asks about the pc sampled above, so that pc and safe in the reply belong to the same address.
  const bool safe = psx_irq_resume_context_snapshot_safe_at(pc);
  // site is read as unsigned but printed as signed, so 0xFFFFFFFF appears as -1.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\",\"safe\":%s}",
      id, callback ? "true" : "false", depth, int(site), pc, safe ? "true" : "false");
}

void handle_turbo(int id, const char* req) {
  int64_t v = -1;
  // A negative number counts as absent, and on is tried only when enabled gives nothing usable.
  // With enabled 0 and on 1, enabled wins and turbo goes off.
  if (!json_get_int(req, "enabled", &v) || v < 0) {
    v = -1;
    if (!json_get_int(req, "on", &v) || v < 0) {
      debug_send_error(id, "missing enabled");
      return;
    }
  }
  // Stored as strictly 0 or 1, so a request with 5 is reported back as 1.
  g_dbg_ovr.turbo_enabled = v != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_dbg_ovr.turbo_enabled);
}

void handle_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_dbg_ovr.turbo_enabled);
}

// This and the next three handlers ignore the request, change no state and answer with a fixed
// error.
void handle_pause(int id, const char*) {
  debug_send_error(id,
                   "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead "
                   "of synthesizing a snapshot");
}
void handle_continue(int id, const char*) {
  debug_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void handle_step(int id, const char*) {
  debug_send_error(
      id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously");
}
void handle_run_to_frame(int id, const char*) {
  debug_send_error(
      id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

void handle_dirty_break_range(int id, const char* req) {
  // Both bounds are read into locals and checked before the watch is touched, so a refused request
  // leaves an earlier watch armed as it was.
  uint32_t lo = 0;
  uint32_t hi = 0;
  if (!json_get_hex(req, "lo", &lo)) {
    debug_send_error(id, "missing lo");
    return;
  }
  if (!json_get_hex(req, "hi", &hi)) {
    debug_send_error(id, "missing hi");
    return;
  }
  // The comparison is unsigned, and equal bounds are refused too: lo and hi both 0x80010000 give
  // an error.
  if (!(lo < hi)) {
    debug_send_error(id, "invalid range");
    return;
  }
  DebugDirtyBreak& d = g_dbg_dirty;
  d.lo = lo;
  d.hi = hi;
  // Clears what the last hit captured, so that it is not read as a hit in the new range. This
  // command leaves hits alone.
  d.target = d.ra = d.a0 = d.a1 = d.a2 = d.a3 = d.sp = d.frame = 0;
  // Set last, once the range and the cleared capture are in place.
  d.active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_dirty_break_clear(int id, const char*) {
  // Only the flag drops; the range, the hit count and the last capture can still be read through
  // handle_dirty_break_state.
  g_dbg_dirty.active = 0;
  send_ok(id);
}

void handle_dirty_break_state(int id, const char*) {
  const DebugDirtyBreak& d = g_dbg_dirty;
  // paused is a constant false here, in line with the retired pause command.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"frame\":%u,\"paused\":%s}",
      id, d.active != 0 ? "true" : "false", d.lo, d.hi, static_cast<unsigned long long>(d.hits), d.target, d.ra, d.a0,
      d.a1, d.a2, d.a3, d.sp, d.frame, "false");
}
