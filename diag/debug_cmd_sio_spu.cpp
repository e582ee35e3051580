// Debug commands over the serial port, the memory cards, the sound
// processor and the audio path to the host: registers and counters, arming
// and pacing audits, card images, SPU registers, voices, sound RAM and
// events, the audio taps and the host output.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/audio_trace.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_server_internal.h"
#include "host/audio_output.h"

namespace {

using ull = unsigned long long;

constexpr size_t kMcPath = 1024;
constexpr size_t kVoicesReply = 16384;
// The defaults and limits for request fields are long long because std::clamp needs all its
// arguments in one type, and the field reader's result is one of them.
constexpr long long kSpuRamDefault = 16;
constexpr long long kSpuRamMax = 4096;
// 512 KiB, the end of the address range that handle_spu_ram accepts.
constexpr uint32_t kSpuRamSize = 0x80000;
constexpr long long kSpuEventsDefault = 256;
constexpr long long kSpuEventsMax = 4096;
constexpr long long kAudioEventsDefault = 256;
constexpr long long kAudioEventsMax = 8192;
constexpr size_t kWavPath = 512;
// 128 KiB, the size of one card image; offsets and lengths in handle_card_buffer_dump are held to
// it.
constexpr uint32_t kCardBytes = 131072;
constexpr long long kCardDumpDefault = 256;

// The text goes into the JSON unescaped, so callers pass fixed strings without quotes or
// backslashes.
void send_err(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text); }

char printable(uint8_t c) { return c >= 32 && c <= 126 ? char(c) : '?'; }

// An event list reply: up to count events copied out by get, the shared
// head with total's count, then one entry each written by put.
template <class Event, class Put>
void send_event_list(int id, uint32_t count, size_t entry_bytes, uint32_t (*get)(Event*, uint32_t),
                     uint64_t (*total)(), Put put) {
  // The event type is deduced from the signature of get, so each caller passes only its functions
  // and its entry writer. Both callers clamp count to at least 1, which keeps this size above
  // zero.
  Event* events = static_cast<Event*>(std::malloc(size_t(count) * sizeof(Event)));
  if (events == nullptr) {
    send_err(id, "alloc");
    return;
  }
  const uint32_t n = get(events, count);
  // Sized from the number of events received, not the number asked for. entry_bytes must cover the
  // longest entry that put can write, and 256 covers the head and the tail: 100 events of 192
  // bytes give 19456.
  const size_t cap = size_t(n) * entry_bytes + 256;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    std::free(events);
    send_err(id, "alloc");
    return;
  }
  DebugText t(buf, cap);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(total()), n);
  // The separator goes in front of an entry and is empty for the first, so the list has no
  // trailing comma and an empty list closes correctly.
  for (uint32_t i = 0; i < n; ++i) put(t, i == 0 ? "" : ",", events[i]);
  t.add("]}");
  // Sent as an argument and not as the format, so a percent sign in the text is not taken for a
  // conversion.
  debug_server_send_fmt("%s", buf);
  std::free(buf);
  std::free(events);
}

}  // namespace

void handle_sio_state(int id, const char*) {
  // The arguments must follow the conversions in order and width. These are variadic calls, so a
  // new field has to be added at the same place in both lists.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
      "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,"
      "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\","
      "\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, unsigned(sio_peek_stat()), unsigned(sio_peek_ctrl()), unsigned(sio_peek_rx_data()),
      unsigned(sio_get_pad_buttons()), sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(),
      sio_get_mc_read_count(), sio_get_mc_read_done(), sio_get_mc_last_caller(), sio_get_mc_abort_count(),
      sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(), sio_get_mc_max_state(), sio_get_tx_writes(),
      sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

void handle_mc_status(int id, const char*) {
  // Each slot is built as a finished JSON object first, then both are joined into one reply. The
  // 128 bytes beyond the path hold the field names, the flags and the magic.
  char slots[2][kMcPath + 128];
  for (uint32_t slot = 0; slot < 2; ++slot) {
    const char* path = nullptr;
    uint8_t magic[2] = {0, 0};
    int32_t present = 0, dirty = 0;
    memcard_debug_info(slot, &path, magic, &present, &dirty);
    char esc[kMcPath];
    // A slot without a path is reported with an empty string.
    json_escape_string(path != nullptr ? path : "", esc, sizeof esc);
    std::snprintf(slots[slot], sizeof slots[slot],
                  "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\"}",
                  present != 0 ? "true" : "false", dirty != 0 ? "true" : "false", esc, printable(magic[0]),
                  printable(magic[1]), unsigned(magic[0]), unsigned(magic[1]));
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slots[0], slots[1]);
}

void handle_spu_status(int id, const char*) {
  // The reply joins two snapshots taken one after the other: the first supplies the counters,
  // peaks and CD figures, the second the voice masks, interrupt, reverb, noise and sweep state.
  SpuDebugInfo d{};
  spu_debug_info(&d);
  SpuGlobalState g{};
  spu_get_global_state(&g);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
      "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
      "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
      "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
      "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
      "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
      "\"sweep_main\":%u}",
      id, d.ctrl, d.active_mask, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count, ull(d.render_frames),
      ull(d.nonzero_frames), int(d.last_peak), int(d.peak), d.cd_frames, ull(d.cd_push_frames),
      ull(d.cd_overflow_frames), ull(d.cd_underflow_frames), g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_addr,
      g.reverb_on, g.reverb_mbase, g.reverb_cur, g.capture_pos, g.noise_lfsr, g.sweep_l_mask, g.sweep_r_mask,
      g.sweep_main);
}

void handle_spu_voices(int id, const char*) {
  // Too large to keep on the stack without need, so it comes from the heap. 16384 bytes leave more
  // than 600 characters for each of the 24 voices after the head.
  char* buf = static_cast<char*>(std::malloc(kVoicesReply));
  if (buf == nullptr) {
    send_err(id, "alloc");
    return;
  }
  SpuGlobalState g{};
  spu_get_global_state(&g);
  DebugText t(buf, kVoicesReply);
  t.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
        "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
        "\"active_mask\":\"0x%06X\",\"voices\":[",
        id, g.ctrl, g.main_vol_l, g.main_vol_r, g.kon, g.koff, g.pmon, g.non, g.eon, g.endx, g.active_mask);
  for (int v = 0; v < 24; ++v) {
    SpuVoiceState s{};
    spu_get_voice_state(v, &s);
    // The start and loop registers count in units of 8 bytes and are multiplied to give byte
    // addresses: 0x1000 is shown as 0x08000. The current and repeat addresses are printed as they
    // are, without that factor.
    t.add("%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\",\"start\":\"0x%05X\","
          "\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\","
          "\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,\"phase\":\"0x%04X\",\"env\":\"0x%04X\","
          "\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
          v == 0 ? "" : ",", v, int(s.active), s.vol_l, s.vol_r, s.pitch, s.start_addr * 8u, s.repeat_addr * 8u,
          s.adsr_lo, s.adsr_hi, s.block_addr, s.loop_addr, s.block_flags, int(s.sample_idx), s.phase, s.env,
          int(s.env_phase), s.vol_cur_l, s.vol_cur_r);
  }
  t.add("]}");
  debug_server_send_fmt("%s", buf);
  std::free(buf);
}

void handle_spu_ram(int id, const char* req) {
  // A negative address becomes a large unsigned one, so it falls outside sound RAM and reads
  // nothing.
  const uint32_t addr = uint32_t(json_get_int_or(req, "addr", 0));
  // The upper limit is also the size of the array below, so the copy cannot run past it.
  const long long len = std::clamp(json_get_int_or(req, "len", kSpuRamDefault), 1ll, kSpuRamMax);
  uint8_t bytes[kSpuRamMax];
  // A read that crosses the end of sound RAM is cut short: address 0x7FFF8 with len 16 gives 8
  // bytes. An address at or beyond the end gives an ok reply with len 0 and an empty hex string,
  // not an error.
  const uint32_t want = addr < kSpuRamSize ? std::min<uint32_t>(uint32_t(len), kSpuRamSize - addr) : 0;
  const uint32_t copied = want != 0 ? spu_ram_peek(addr, bytes, want) : 0;
  char* hex = static_cast<char*>(std::malloc(2 * size_t(copied) + 1));
  if (hex == nullptr) {
    send_err(id, "alloc");
    return;
  }
  // Each step writes two digits and a terminator, and the next step overwrites that terminator.
  // The size 3 is therefore right, and the buffer needs only one byte beyond the digits.
  for (uint32_t i = 0; i < copied; ++i) std::snprintf(hex + 2 * i, 3, "%02X", bytes[i]);
  // Needed when nothing was copied, as the loop then leaves the buffer unwritten.
  hex[2 * copied] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, copied, hex);
  std::free(hex);
}

void handle_spu_events(int id, const char* req) {
  const long long count = std::clamp(json_get_int_or(req, "count", kSpuEventsDefault), 1ll, kSpuEventsMax);
  // 256 is the space allowed for one entry. A field added to the format below must still fit into
  // it, along with the largest numbers.
  send_event_list(id, uint32_t(count), 256, spu_event_get, spu_event_total,
                  [](DebugText& t, const char* sep, const SpuEvent& e) {
                    t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                          "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                          sep, ull(e.seq), e.frame, spu_event_kind_name(e.kind), int(e.voice), unsigned(e.pitch),
                          e.addr, unsigned(e.adsr_lo), unsigned(e.adsr_hi), unsigned(e.vol_l), unsigned(e.vol_r));
                  });
}

void handle_spu_events_reset(int id, const char*) {
  spu_event_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_audio_stats(int id, const char*) {
  AudioTraceStats s{};
  audio_trace_get_stats(&s);
  double fill_ms = 0, target_ms = 0, correction = 0;
  uint64_t underruns = 0, drops = 0;
  // These starting values are what the reply reports if the host output leaves them unset: the
  // legacy mode at 44100 Hz.
  int32_t legacy = 1, host_rate = 44100;
  const int active = psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &drops, &correction, &legacy, &host_rate);
  // The position is the tap number, the same index that reads the statistics and the rate.
  // handle_audio_wav passes its tap to that same rate call.
  static const char* const kTapNames[3] = {"spu_out", "cd_in", "host"};
  char taps[3][256];
  for (int i = 0; i < 3; ++i) {
    std::snprintf(taps[i], sizeof taps[i],
                  "{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                  kTapNames[i], ull(s.taps[i].frames), ull(s.taps[i].nonzero_frames), ull(s.taps[i].loud_frames),
                  int(s.taps[i].peak), unsigned(audio_trace_tap_rate(i)));
  }
  // The name underruns appears twice on purpose of place: the outer one comes from the audio
  // trace, the one inside "out" from the host output. They are separate counters and need not
  // agree.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"taps\":[%s,%s,%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
      "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
      "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
      "\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
      id, taps[0], taps[1], taps[2], ull(s.pump_calls), ull(s.pump_skips), ull(s.underruns), s.queue_hiwater,
      s.queue_lowater, ull(s.mute_events), ull(s.unmute_events), ull(s.events_recorded), active,
      legacy != 0 ? "legacy-push" : "bridge-pull", host_rate, fill_ms, target_ms, ull(underruns), ull(drops),
      correction, unsigned(spu_output_available()), ull(spu_output_overflow_drops()));
}

void handle_audio_wav(int id, const char* req) {
  char path[kWavPath];
  if (json_get_str(req, "path", path, sizeof path) == nullptr) {
    send_err(id, "missing path");
    return;
  }
  // Clamped before the cast to int, so a huge number cannot wrap round to a valid tap: 4294967296
  // would become 0, but is held to 4. Neither -1 nor 4 is among the three taps that
  // handle_audio_stats lists.
  const int tap = int(std::clamp(json_get_int_or(req, "tap", 0), -1ll, 4ll));
  char text[32];
  // Without a "start" the dump receives -1 converted to unsigned, the largest 64-bit value;
  // without a "count" it receives 0.
  int64_t start = -1;
  uint64_t count = 0;
  // Both are read as text and parsed in 64 bits. Base 0 takes the prefix into account, so "0x100"
  // is 256 and "010" is 8.
  if (json_get_str(req, "start", text, sizeof text) != nullptr) start = std::strtoll(text, nullptr, 0);
  if (json_get_str(req, "count", text, sizeof text) != nullptr) count = std::strtoull(text, nullptr, 0);
  // The file would be written where the client names it: only below the
  // working directory.
  const long long frames =
      debug_path_check(path) == nullptr ? audio_trace_dump_wav(tap, path, uint64_t(start), count) : -1;
  // A refused path also arrives here as -1, so the client gets the same message for it as for a
  // failed dump.
  if (frames < 0) {
    send_err(id, "dump failed (bad tap/path or empty ring)");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                        frames, unsigned(audio_trace_tap_rate(tap)), ull(audio_trace_tap_total(tap)));
}

void handle_audio_events(int id, const char* req) {
  const long long count = std::clamp(json_get_int_or(req, "count", kAudioEventsDefault), 1ll, kAudioEventsMax);
  // Indexed by the event type, 0 to 10. A new kind needs its name at the matching position and a
  // higher bound in the test below, or it is shown as "?". The table is static, so the lambda can
  // use it without a capture.
  static const char* const kKinds[] = {"?",    "REG",    "RENDER",  "SKIP", "UNDERRUN",  "MUTE",
                                       "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
  send_event_list(id, uint32_t(count), 192, audio_trace_events_get, audio_trace_events_total,
                  [](DebugText& t, const char* sep, const AudioTraceEvent& e) {
                    t.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                          sep, ull(e.seq), ull(e.tap0_frames), e.host_frame, e.type <= 10 ? kKinds[e.type] : "?",
                          e.value, e.aux);
                  });
}

void handle_card_buffer_dump(int id, const char* req) {
  const long long slot = json_get_int_or(req, "slot", 0);
  const long long offset = json_get_int_or(req, "offset", 0);
  long long len = json_get_int_or(req, "len", kCardDumpDefault);
  // The unsigned comparison refuses negative values as well: -1 becomes the largest 64-bit number.
  if (uint64_t(slot) > 1) {
    debug_send_error(id, "bad slot");
    return;
  }
  // An offset equal to the card size passes this test. Its length is then cut to 0, and the
  // request ends in the "slot empty or read failed" reply.
  if (uint64_t(offset) > kCardBytes) {
    debug_send_error(id, "bad offset");
    return;
  }
  if (len <= 0) {
    debug_send_error(id, "bad len");
    return;
  }
  len = std::min<long long>(len, kCardBytes);
  // The read stops at the end of the card: offset 131000 with len 256 gives 72 bytes.
  len = std::min<long long>(len, kCardBytes - offset);
  // At least one byte is requested, because malloc(0) may return null and would be reported as a
  // failed allocation.
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(std::max(len, 1ll))));
  if (bytes == nullptr) {
    debug_send_error(id, "alloc failed");
    return;
  }
  const uint32_t copied = len > 0 ? memcard_debug_read_buffer(uint32_t(slot), uint32_t(offset), uint32_t(len), bytes) : 0;
  if (copied == 0) {
    std::free(bytes);
    debug_send_error(id, "slot empty or read failed");
    return;
  }
  // Two digits for each byte copied, and 256 for the head, the closing quote and brace and the
  // terminator. A whole card needs 262400 bytes.
  const size_t cap = 2 * size_t(copied) + 256;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (buf == nullptr) {
    std::free(bytes);
    debug_send_error(id, "alloc failed");
    return;
  }
  int n = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, int(slot),
                        int(offset), int(copied));
  // n is the write position: each call returns the two characters it added, and the next one
  // starts on the old terminator. This avoids searching for the end of the text for every byte.
  for (uint32_t i = 0; i < copied; ++i) n += std::snprintf(buf + n, cap - size_t(n), "%02x", bytes[i]);
  std::snprintf(buf + n, cap - size_t(n), "\"}");
  debug_server_send_line(buf);
  std::free(buf);
  std::free(bytes);
}

void handle_sio_arm_audit(int id, const char*) {
  SioArmAudit a[3];
  // Cleared first, so a device whose entry is not filled in shows zeros.
  std::memset(a, 0, sizeof a);
  sio_get_card_arm_audit(a);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                        int(sio_get_card_arm_countdown_after()));
  // The names go by position and must keep the order in which the audit fills its three entries.
  static const char* const kNames[3] = {"card", "pad", "none"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) debug_server_send_fmt(",");
    debug_server_send_fmt(
        "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
        "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
        kNames[i], a[i].tx_total, a[i].armed, a[i].no_ack, a[i].no_ackirqen, a[i].ctrl_last, a[i].stat_pre_last,
        a[i].stat_post_last);
  }
  debug_server_send_fmt("}}\n");
}

void handle_sio_burst_stats(int id, const char*) {
  SioBurstStats b{};
  sio_get_burst_stats(&b);
  // Any code other than 1 to 3 is shown as "n/a", including the 0 that the cleared structure
  // starts with.
  const char* reason = b.last_break_reason == 1   ? "idle"
                       : b.last_break_reason == 2 ? "mode_clear"
                       : b.last_break_reason == 3 ? "capped"
                                                  : "n/a";
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
      "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
      "\"last_break_reason\":\"%s\"}\n",
      id, ull(b.calls), ull(b.iters_total), ull(b.iter_max), ull(b.break_idle), ull(b.break_mode_clear),
      ull(b.break_capped), ull(b.fires_in_burst), ull(b.last_iters), reason);
}

void handle_pace_state(int id, const char*) {
  // The values are known only by their position, so the order used here must match the one
  // sio_get_pace_state writes. p[0] selects the model name and p[7] the bus owner; the rest are
  // printed as numbers.
  uint64_t p[16] = {};
  sio_get_pace_state(p);
  const char* owner = p[7] == 0 ? "none" : p[7] == 1 ? "card" : p[7] == 2 ? "pad" : "unknown";
  // timing_active does not come from the array. It is a global placed between p[1] and p[2] in the
  // reply, which shifts the arguments against the positions from there on.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
      "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%llu,"
      "\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
      "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
      "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
      id, p[0] != 0 ? "cycle_paced" : "access_legacy", ull(p[1]), int(g_sio_timing_active), ull(p[2]), ull(p[3]),
      ull(p[4]), ull(p[5]), ull(p[6]), owner, ull(p[8]), ull(p[9]), ull(p[10]), ull(p[11]), ull(p[12]), ull(p[13]),
      ull(p[14]), ull(p[15]));
}

// Answers with a complete but empty result, so a client that reads the total, the available count
// and the entries finds each field present and nothing to walk through.
void handle_chain_trace(int id, const char* req) {
  (void)json_get_int_or(req, "count", 0);  // accepted; no chain trace is kept
  char buf[128];
  std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[]}", id, 0ull, 0);
  debug_server_send_fmt("%s", buf);
}
