// Debug commands for a frozen or misbehaving guest: the one-shot freeze
// check, the watched-word and exception-delivery rings with the exception
// source counters, and the FMV state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diag_rings.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "diag/debug_trace.h"
#include "host/debug_fmv_config.h"
#include "interp/dirty_ram_interp.h"
#include "interp/precise_slice.h"
#include "support/frame_count.h"

namespace {

using ull = unsigned long long;

}  // namespace

void handle_freeze_check(int id, const char* req) {
  long long window = json_get_int_or(req, "window", 256);
  // The window is limited to 1 to 65536 and echoed in the reply; no figure below depends on it.
  if (window < 1) window = 1;
  if (window > 65536) window = 65536;
  uint64_t checks = 0, dispatches = 0, cooldown = 0, entries = 0, reentry = 0;
  uint32_t in_exc = 0;
  // The outside counters are fetched into zeroed locals before any text is built.
  psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &entries, &reentry);
  uint32_t sio_pending = 0, sio_countdown = 0, card_active = 0;
  uint16_t sio_stat = 0, sio_ctrl = 0;
  sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
  // Only the returned total is wanted, so no place is given for the ring itself.
  const uint32_t sio_irq_total = sio_get_irq_ring(nullptr, nullptr);
  // Static, which keeps 8 KiB off the stack but makes the buffer shared between calls, so two
  // calls must not overlap.
  static char buf[8192];
  DebugText t(buf, sizeof buf);
  // One JSON object is built over the following add calls. Each part except the last has to end in
  // a comma, and the last one closes the object. dispatch_count carries only the low 32 bits, so
  // it wraps where total_checks does not: 4294967297 dispatches show as 1.
  t.add("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,",
        id, g_debug_current_func_addr, g_debug_last_store_pc, ull(checks), uint32_t(dispatches), int(in_exc),
        int(cooldown), ull(entries), ull(reentry));
  t.add("\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
        "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
        int(sio_pending), int(sio_countdown), unsigned(sio_stat), unsigned(sio_ctrl), int(card_active), i_stat, i_mask);
  t.add("\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\",",
        g_async_rfe_resume_pc, g_dirty_safe_resume_pc, ull(g_async_rfe_set_count), ull(g_async_rfe_fire_count),
        ull(g_sentinel_reach_dirty), ull(g_sentinel_reach_traps), g_sentinel_reach_async);
  t.add("\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,",
        ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts), ull(g_dirty_ram_guard_yields));
  t.add("\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":"
        "\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,",
        ull(g_slice_fired), ull(g_slice_irq_taken), g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
        g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable);
  // fn_entry_total and paused are constants here, while the other values in this part are read
  // live.
  t.add("\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,"
        "\"mc_read_done\":%d,\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,",
        0ull, sio_irq_total, sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(), sio_get_mc_read_done(),
        sio_get_tx_writes(), ull(psx_get_cycle_count()), ull(frame_count()), 0);
  // Apart from window, everything in this part is a constant zero and must not be taken for a
  // measurement.
  t.add("\"step_count\":%d,\"run_to\":%u,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\","
        "\"recent_func_max\":\"0x%08X\",\"recent_total\":%u,",
        0, 0u, 0, int(window), 0u, 0u, 0u);
  t.add("\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
        "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",",
        ull(g_pczero_count), g_pczero_addr, g_pczero_ra, unsigned(g_pczero_in_exc), g_pczero_async_rfe,
        g_pczero_dirty_safe);
  // hist is always an empty array; this part also closes the object.
  t.add("\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
        "\"hist\":[]}",
        ull(g_nestgate_depth), ull(g_nestgate_rfepend), ull(g_nestgate_escreason), ull(g_nestgate_iec));
  debug_server_send_line(buf);
}

void handle_d44_ring(int id, const char*) {
  static char buf[8192];
  DebugText t(buf, sizeof buf);
  const uint64_t total = g_d44_seq;
  // The sequence counts all records ever written, while the ring keeps the last 32. With total 40,
  // the loop reads slots 8 to 31 and then 0 to 7, oldest first.
  const uint64_t n = total < 32 ? total : 32;
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  // Stopping at 7936 leaves 256 bytes, enough for one more record of about 200 characters and the
  // closing brackets.
  for (uint64_t i = 0; i < n && t.len < 7936; ++i) {
    const PsxD44Record& r = g_d44_ring[(total - n + i) % 32];
    t.add("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"dma_depth\":%d,"
          "\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
          i ? "," : "", ull(r.seq), r.frame, r.old_value, r.new_value, r.store_pc, r.dma_depth, r.dma_ch, r.dma_madr,
          r.dma_bcr);
  }
  t.add("]}");
  debug_server_send_line(buf);
}

void handle_irqctx_ring(int id, const char* req) {
  // A bound of -1, or any negative one, is switched off, and each works without the other. Both
  // are inclusive: frame_lo 100 and frame_hi 100 keep just frame 100.
  const long long lo = json_get_int_or(req, "frame_lo", -1), hi = json_get_int_or(req, "frame_hi", -1);
  long long count = json_get_int_or(req, "count", 128);
  if (count < 1) count = 1;
  if (count > 4096) count = 4096;
  const uint64_t total = g_irqctx_seq;
  // count picks the newest records before the frame filter is applied, so the filter narrows that
  // set and does not search further back. With total 5000 and count 128, only the records from
  // 4872 to 4999 are looked at; pass 4096 to cover the whole ring.
  uint64_t n = uint64_t(count);
  if (n > total) n = total;
  if (n > 4096) n = 4096;
  // Allows 480 bytes of text per record plus 512 for the header, the closer and some slack. With
  // total 0 this is still 512, enough for an empty reply.
  const size_t cap = size_t(n) * 480 + 512;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  int emitted = 0;
  // The loop can end before n records when the text budget is used up. As it goes from old to new,
  // the newest records are the ones left out.
  for (uint64_t i = 0; i < n && t.len < size_t(n) * 480; ++i) {
    const PsxIrqCtxRecord& r = g_irqctx_ring[(total - n + i) % 4096];
    // Skipped records do not count as emitted. The comma below depends on emitted and not on i, so
    // a filtered first record leaves no stray comma.
    if ((lo >= 0 && r.frame < lo) || (hi >= 0 && r.frame > hi)) continue;
    if (!t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
               "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
               "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
               "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":"
               "\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
               "\"exit_cycle\":%llu}",
               emitted ? "," : "", ull(r.seq), ull(r.cycle), r.frame, r.vblank, r.d44, r.cdrom_active, r.dma_depth, r.sr,
               r.istat, r.imask, r.take_pc, r.real_epc, r.exit_pc, r.exit_reason, r.same_thread, r.restored, r.v0_exit,
               r.v0_saved, r.v1_exit, r.v1_saved, r.ra_exit, r.ra_saved, r.redirects, r.entry_sp, r.pump_site,
               ull(r.exit_cycle))) {
      break;
    }
    ++emitted;
  }
  // Makes sure 32 bytes remain for the closer, whose longest form, with emitted at 4096, takes 17
  // characters and a terminator. The subtraction cannot wrap because cap is at least 512.
  t.len = t.len < cap - 32 ? t.len : cap - 32;
  // emitted gives the number of records really sent, which can be below count after filtering or
  // an early stop.
  std::snprintf(buf + t.len, cap - t.len, "],\"emitted\":%d}", emitted);
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_irq_exc_stats(int id, const char*) {
  // Names are matched by position to the delivery and cycle arrays, so the order must not change.
  // The first eleven follow the bits of the PlayStation interrupt status register, from bit 0 for
  // vblank to bit 10 for the lightpen.
  static const char* const kSources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
  char buf[2048];
  DebugText t(buf, sizeof buf);
  // deliveries is the same counter that handle_irqctx_ring reports as total, so the two replies
  // can be compared.
  t.add("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,"
        "\"src\":{",
        id, ull(psx_get_cycle_count()), ull(frame_count()), ull(g_irqctx_seq), ull(g_exc_exits_total),
        ull(g_exc_cycles_total));
  for (int i = 0; i < 12; ++i) {
    // n is the number of deliveries for a source and cyc the cycles charged to it.
    t.add("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i], ull(g_exc_src_deliveries[i]),
          ull(g_exc_src_cycles[i]));
  }
  t.add("}}");
  debug_server_send_line(buf);
}

void handle_fmv_state(int id, const char*) {
  uint32_t auto_skip = 0, table = 0, movie = 0, no_xa_hold = 0;
  const char* path = nullptr;
  debug_get_fmv_config(&auto_skip, &table, &movie, &no_xa_hold, &path);
  char esc[1024];
  // The path is escaped because a backslash or quote in it would break the JSON string. A null
  // path is sent as the text (null), which keeps it apart from an empty one.
  json_escape_string(path != nullptr ? path : "(null)", esc, sizeof esc);
  // Zeroed before the call, so a field the decoder does not fill in reads as 0.
  MdecDebugState m{};
  mdec_debug_get_state(&m);
  // The table and movie values are printed in hex, the two switches as plain integers. pad1 is cut
  // to its low 16 bits so that it fits the four hex digits.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
                        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                        "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
                        id, esc, int(auto_skip), int(no_xa_hold), table, movie, mdec_get_decode_count(),
                        m.decode_macroblocks, m.dma_out_words, cdrom_xa_stream_active(), ull(cdrom_get_dataready_fires()),
                        ull(g_cdrom_deliver_count), unsigned(sio_get_pad_buttons() & 0xFFFF));
}
