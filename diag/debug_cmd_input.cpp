// Debug commands that inject controller input: overrides for port 1 and 2,
// the host input layer, the scripted input route, and the pad status.
#include <cstdint>
#include <cstring>

#include "devices/sio.h"
#include "diag/command_reply.h"
#include "diag/command_request.h"
#include "diag/debug_hooks.h"
#include "diag/debug_server_internal.h"
#include "state/psx_rewind.h"
#include "support/frame_count.h"

namespace {

// Turns input commands into fields of the shared g_dbg_ovr record and reports on them and on the
// pads. Three kinds of input live side by side there: direct overrides for port 1 and port 2, a
// host layer with its own buttons, axes and triggers, and a route of timed steps. A value of -1
// stands for no override in the button and pad type fields. A route is built by appending steps
// while it is stopped, then started; starting it drops the port 1 button, stick and pad type
// overrides.
const char kPadTypeError[] = "pad_type must be -1 (automatic), 0, 1, or 2";

// A negative value means the axis was not given and yields the centre, 0x80; 300 yields 255.
uint8_t stick_byte(long long v) { return v < 0 ? uint8_t(0x80) : uint8_t(v > 255 ? 255 : v); }
// Unlike a stick, a trigger that was not given rests at 0.
uint8_t trigger_byte(long long v) { return v < 0 ? uint8_t(0) : uint8_t(v > 255 ? 255 : v); }
const char* tf(int v) { return v != 0 ? "true" : "false"; }

// Port-1 sticks as set_input and press take them: the axis override is on
// when any of the four is 0 or more.
void apply_sticks(const char* req) {
  // Giving one axis is enough to take over all four: with just lx at 0 the bytes become 0, 128,
  // 128, 128 and the override is on. With none given, the sticks are centred and an earlier axis
  // override is switched off.
  const long long v[4] = {json_get_int_or(req, "lx", -1), json_get_int_or(req, "ly", -1), json_get_int_or(req, "rx", -1),
                          json_get_int_or(req, "ry", -1)};
  int any = 0;
  for (int i = 0; i < 4; ++i) {
    g_dbg_ovr.axis_st[i] = stick_byte(v[i]);
    if (v[i] >= 0) any = 1;
  }
  g_dbg_ovr.axis_override = any;
}

// Stops playback and rewinds to the first step, but keeps route_count, so the steps can be started
// again.
void route_stop() {
  g_dbg_ovr.route_active = 0;
  g_dbg_ovr.route_index = 0;
  g_dbg_ovr.route_remaining = 0;
}

}  // namespace

void handle_set_input(int id, const char* req) {
  char layer[16];
  uint32_t buttons = 0;
  const bool has_buttons = json_get_hex(req, "buttons", &buttons);
  // The host layer is handled first because it accepts a request without buttons. Another layer
  // name falls through to the port overrides.
  if (json_get_str(req, "layer", layer, sizeof layer) != nullptr && std::strcmp(layer, "host") == 0) {
    DebugOverrides& o = g_dbg_ovr;
    // 0xFFFF is the idle button word, the same one handle_clear_input puts back.
    o.host_buttons = has_buttons ? uint16_t(buttons) : uint16_t(0xFFFF);
    const char* keys[4] = {"lx", "ly", "rx", "ry"};
    for (int i = 0; i < 4; ++i) o.host_axes[i] = stick_byte(json_get_int_or(req, keys[i], 128));
    o.host_lt = trigger_byte(json_get_int_or(req, "lt", 0));
    o.host_rt = trigger_byte(json_get_int_or(req, "rt", 0));
    o.host_layer = 1;
    send_ok(id);
    return;
  }
  if (!has_buttons) {
    debug_send_error(id, "missing buttons");
    return;
  }
  const long long pad_type = json_get_int_or(req, "pad_type", -1);
  // Checked before anything is stored, so a rejected request leaves the current overrides as they
  // were.
  if (pad_type < -1 || pad_type > 2) {
    debug_send_error(id, kPadTypeError);
    return;
  }
  if (json_get_int_or(req, "port", 1) == 2) {
    // Masking to 16 bits keeps the stored word apart from -1, the mark for no override: 0xFFFFFFFF
    // becomes 65535. Port 2 takes buttons alone; sticks, triggers and pad type belong to port 1.
    g_dbg_ovr.input_override_p2 = int32_t(buttons & 0xFFFF);
    g_dbg_ovr.input_frames_p2 = 0;
    send_ok(id);
    return;
  }
  g_dbg_ovr.pad_type_override = int32_t(pad_type);
  g_dbg_ovr.input_override = int32_t(buttons);
  g_dbg_ovr.input_frames = 0;
  apply_sticks(req);
  const long long lt = json_get_int_or(req, "lt", -1);
  const long long rt = json_get_int_or(req, "rt", -1);
  // Either trigger turns on the override for both. With lt 200 and no rt, the pair becomes 200 and
  // 0.
  g_dbg_ovr.trigger_override = (lt >= 0 || rt >= 0) ? 1 : 0;
  g_dbg_ovr.trigger_lt = trigger_byte(lt);
  g_dbg_ovr.trigger_rt = trigger_byte(rt);
  send_ok(id);
}

void handle_press(int id, const char* req) {
  // Read as an integer here, whereas handle_set_input reads the same field as hex. A missing field
  // and a negative one give the same error.
  const long long buttons = json_get_int_or(req, "buttons", -1);
  if (buttons < 0) {
    debug_send_error(id, "missing buttons");
    return;
  }
  const long long pad_type = json_get_int_or(req, "pad_type", -1);
  if (pad_type < -1 || pad_type > 2) {
    debug_send_error(id, kPadTypeError);
    return;
  }
  const long long frames = json_get_int_or(req, "frames", 2);
  // Limited to what an int32_t holds. A frames value of 0 or less stores 0, the value
  // handle_set_input uses.
  const int32_t limit = frames > 0 ? int32_t(frames > 0x7FFFFFFF ? 0x7FFFFFFF : frames) : 0;
  if (json_get_int_or(req, "port", 1) == 2) {
    g_dbg_ovr.input_override_p2 = int32_t(buttons & 0xFFFF);
    g_dbg_ovr.input_frames_p2 = limit;
    send_ok(id);
    return;
  }
  g_dbg_ovr.pad_type_override = int32_t(pad_type);
  g_dbg_ovr.input_override = int32_t(buttons);
  g_dbg_ovr.input_frames = limit;
  apply_sticks(req);
  send_ok(id);
}

void handle_clear_input(int id, const char* req) {
  int64_t port = 0;
  const bool has_port = json_get_int(req, "port", &port);
  // Port 2 alone is cleared here, leaving the route, the host layer and port 1 untouched. No port,
  // or port 0, clears both sides; any other number, such as 1, clears everything but port 2.
  if (has_port && port == 2) {
    g_dbg_ovr.input_override_p2 = -1;
    g_dbg_ovr.input_frames_p2 = 0;
    send_ok(id);
    return;
  }
  if (!has_port || port == 0) {
    g_dbg_ovr.input_override_p2 = -1;
    g_dbg_ovr.input_frames_p2 = 0;
  }
  DebugOverrides& o = g_dbg_ovr;
  route_stop();
  o.input_override = -1;
  o.input_frames = 0;
  o.axis_override = 0;
  std::memset(o.axis_st, 0x80, 4);
  o.pad_type_override = -1;
  o.host_layer = 0;
  o.host_buttons = 0xFFFF;
  std::memset(o.host_axes, 0x80, 4);
  o.host_lt = 0;
  o.host_rt = 0;
  send_ok(id);
}

void handle_pad_status(int id, const char*) {
  // Both slots are read into local arrays before formatting. The analog value is reported twice,
  // as a true or false flag and as the number in type, and slot 0's buttons also appear as pad.
  uint16_t buttons[2];
  uint8_t sticks[2][4];
  uint8_t negcon[2][3];
  int connected[2];
  int analog[2];
  int locked[2];
  for (int s = 0; s < 2; ++s) {
    buttons[s] = sio_get_pad_buttons_slot(s);
    sio_get_pad_sticks(s, sticks[s]);
    sio_get_pad_negcon(s, negcon[s]);
    connected[s] = sio_get_pad_connected(s);
    analog[s] = sio_get_pad_analog(s);
    locked[s] = sio_get_pad_mode_locked(s);
  }
  const DebugOverrides& o = g_dbg_ovr;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,"
      "\"type\":%d,\"sticks\":[%u,%u,%u,%u],\"negcon\":[%u,%u,%u],\"mode_locked\":%s},\"slot1\":{\"buttons\":"
      "\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],\"negcon\":[%u,%u,%u],"
      "\"mode_locked\":%s},\"override\":%d,\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,"
      "\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,\"host_layer\":%s,"
      "\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,\"host_rt\":%u}\n",
      id, buttons[0], buttons[0], tf(connected[0]), tf(analog[0]), analog[0], sticks[0][0], sticks[0][1],
      sticks[0][2], sticks[0][3], negcon[0][0], negcon[0][1], negcon[0][2], tf(locked[0]), buttons[1],
      tf(connected[1]), tf(analog[1]), analog[1], sticks[1][0], sticks[1][1], sticks[1][2], sticks[1][3],
      negcon[1][0], negcon[1][1], negcon[1][2], tf(locked[1]), o.input_override, o.input_frames,
      o.pad_type_override, o.input_override_p2, o.input_frames_p2, o.axis_st[0], o.axis_st[1], o.axis_st[2],
      o.axis_st[3], tf(o.axis_override), tf(o.host_layer), o.host_buttons, o.host_axes[0], o.host_axes[1],
      o.host_axes[2], o.host_axes[3], o.host_lt, o.host_rt);
}

void handle_rewind_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u,\"depth\":%u,"
      "\"bytes\":%llu}\n",
      id, tf(psx_rewind_enabled()), tf(psx_rewind_is_open()), tf(psx_rewind_title_blocked()),
      unsigned(psx_rewind_snap_count()), unsigned(psx_rewind_depth()),
      static_cast<unsigned long long>(psx_rewind_bytes_held()));
}

void handle_input_route_clear(int id, const char*) {
  route_stop();
  g_dbg_ovr.route_count = 0;
  send_ok(id);
}

void handle_input_route_append(int id, const char* req) {
  DebugOverrides& o = g_dbg_ovr;
  const long long frames = json_get_int_or(req, "frames", -1);
  const long long buttons = json_get_int_or(req, "buttons", -1);
  // Steps can't be added during playback; the client has to stop or clear the route first.
  if (o.route_active != 0) {
    debug_send_error(id, "input route is active");
  } else if (frames < 1) {
    debug_send_error(id, "frames must be positive");
  } else if (buttons < 0 || buttons > 0xFFFF) {
    debug_send_error(id, "buttons must be a 16-bit pad word");
  } else if (o.route_count >= uint32_t(kDebugRouteMax)) {
    debug_send_error(id, "input route is full");
  } else {
    // Frame counts above the 32-bit limit are capped, not wrapped.
    o.route[o.route_count++] = DebugRouteStep{uint32_t(frames > 0xFFFFFFFFll ? 0xFFFFFFFFll : frames), uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, o.route_count);
  }
}

void handle_input_route_start(int id, const char* req) {
  DebugOverrides& o = g_dbg_ovr;
  if (o.route_count == 0) {
    debug_send_error(id, "input route is empty");
    return;
  }
  // Clears the port 1 overrides so that they don't compete with the route. Port 2 and the host
  // layer keep theirs.
  o.input_override = -1;
  o.input_frames = 0;
  o.axis_override = 0;
  o.pad_type_override = -1;
  o.route_index = 0;
  // The countdown is loaded from the first step, which is why the empty route was refused above.
  o.route_remaining = o.route[0].frames;
  o.route_active = 1;
  int64_t at = 0;
  uint64_t reported = frame_count();
  o.route_start_frame = 0;
  if (json_get_int(req, "at_frame", &at) && at > 0) {
    const uint64_t a = uint64_t(at) & 0x7FFFFFFFu;
    // A start frame still ahead is stored; one already reached becomes 0, meaning no wait. At
    // frame 1000, at_frame 1200 stores and reports 1200, while 900 stores 0 and reports 1000.
    o.route_start_frame = frame_count() < a ? a : 0;
    reported = a > frame_count() ? a : frame_count();
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, o.route_count,
                        static_cast<unsigned long long>(reported));
}

void handle_input_route_stop(int id, const char*) {
  // Leaves route_index alone, unlike route_stop, so handle_input_route_status still shows the step
  // where playback stopped.
  g_dbg_ovr.route_active = 0;
  g_dbg_ovr.route_remaining = 0;
  send_ok(id);
}

void handle_input_route_status(int id, const char*) {
  const DebugOverrides& o = g_dbg_ovr;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                        tf(o.route_active), o.route_count, o.route_index, o.route_remaining);
}
