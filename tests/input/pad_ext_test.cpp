// The mod pad inputs on a fake host callback table: the controller source
// (neutral on bad records, analog 0 centring the sticks, once per frame,
// one release frame), the pad transform (registration checks, allowed
// types, the host's analog sticks for a digital pad) and the input guard.
#include <gtest/gtest.h>

#include <string>

#include "host/pad_ext.h"

namespace {

// The fake host: a local pad it captures, and a record of the calls.
struct FakeHost {
  int guard = 0;
  // Buttons are active low: 0xFFFF means nothing is pressed and a cleared bit is a pressed button.
  // 0x80 is a centred stick.
  PsxNetPad local{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
  int capture_ok = 1;
  int releases = 0, resolves = 0, mouse_resets = 0, folds = 0;
  // What host_pad reports, kept apart from local so that a test can give the physical sticks and
  // the captured pad different values.
  uint16_t host_buttons = 0xFFFF;
  uint8_t host_sticks[4] = {0x80, 0x80, 0x80, 0x80};
};
// Global because the callbacks below are captureless lambdas, which convert to plain function
// pointers and ignore their context argument.
FakeHost g_host;

// Builds the table handed to pad_ext_resolve. Source sampling and the pad transform go to the real
// mod functions; the other callbacks are answered by g_host. Without the transform its pointer
// stays null from the value initialisation.
PadExtCallbacks table(bool with_transform = true) {
  PadExtCallbacks cb{};
  cb.guard_active = [](void*) { return g_host.guard; };
  cb.capture_local = [](void*, int, PsxNetPad* out, int guard) {
    // Returning 0 says that no local pad drives the port.
    if (!g_host.capture_ok) return 0;
    *out = g_host.local;
    if (guard) out->buttons = 0xFFFF;
    return 1;
  };
  cb.source_sample = [](void*, int port, PSXModControllerState* s, int* released) {
    return mod_controller_source_sample(uint32_t(port), s, released);
  };
  cb.source_release = [](void*, int, PsxNetPad* out) {
    ++g_host.releases;
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
  };
  // Copies the sticks and the type but leaves the buttons alone unless guarded, so merging source
  // and host buttons is left to pad_ext_resolve.
  cb.source_resolve = [](void*, int, const PSXModControllerState* s, int guard, PsxNetPad* out) {
    ++g_host.resolves;
    out->lx = uint8_t(s->lx);
    out->ly = uint8_t(s->ly);
    out->rx = uint8_t(s->rx);
    out->ry = uint8_t(s->ry);
    out->type = s->analog ? 1 : 0;
    out->valid = 1;
    if (guard) out->buttons = 0xFFFF;
  };
  cb.mouse_reset = [](void*) { ++g_host.mouse_resets; };
  cb.mouse_fold = [](void*, int, int, uint16_t, uint8_t*, uint8_t*) { ++g_host.folds; };
  cb.host_extras = [](void*, int, uint32_t* flags, uint32_t* lt, uint32_t* rt) {
    *flags = 7;
    *lt = 200;
    *rt = 100;
  };
  if (with_transform) {
    cb.pad_transform = [](void*, int port, const PSXModPadFrame* f, const PSXModPadOutput* d, PSXModPadOutput* o) {
      return mod_pad_transform_run(uint32_t(port), f, d, o);
    };
  }
  cb.host_pad = [](void*, int, uint16_t* b, uint8_t s[4]) {
    *b = g_host.host_buttons;
    for (int i = 0; i < 4; ++i) s[i] = g_host.host_sticks[i];
    return 1;
  };
  return cb;
}

// Runs one emulated frame. begin_frame must come first: without it the source's earlier sample is
// reused and the source is not asked again.
PsxNetPad frame(const PadExtCallbacks& cb, int expect = 1) {
  mod_controller_source_begin_frame();
  PsxNetPad out{};
  EXPECT_EQ(pad_ext_resolve(&cb, 0, &out), expect);
  return out;
}

int g_source_calls = 0;
// The fields are the struct size (seven 32-bit values, 28 bytes), buttons, lx, ly, rx, ry and
// analog. 0xBFFF presses the button at bit 14.
PSXModControllerState g_source_state{28, 0xBFFF, 10, 20, 30, 40, 1};
int source(PSXModControllerState* s) {
  ++g_source_calls;
  *s = g_source_state;
  return 1;
}
// Answers 0, meaning it has no state to offer this frame.
int silent_source(PSXModControllerState*) { return 0; }

class PadExt : public ::testing::Test {
 protected:
  // Resets only the fakes. A source or transform registered with psx_mod_set_* stays in place
  // until a test replaces or removes it, so tests in one process can see what an earlier one left.
  void SetUp() override {
    g_host = FakeHost{};
    g_source_calls = 0;
    g_source_state = {28, 0xBFFF, 10, 20, 30, 40, 1};
  }
};

TEST_F(PadExt, HostInputWithoutMods) {
  g_host.local.buttons = 0xFFFE;
  const auto cb = table();
  PsxNetPad p = frame(cb);
  EXPECT_EQ(p.buttons, 0xFFFE);
  // Ordinary host input lets the mouse be folded into the sticks once per resolve.
  EXPECT_EQ(g_host.folds, 1);
  // Nothing drives the port: 0 and the mouse lets go.
  g_host.capture_ok = 0;
  frame(cb, 0);
  EXPECT_EQ(g_host.mouse_resets, 1);
}

TEST_F(PadExt, ASourceIsAskedOncePerFrameAndHostButtonsStillPress) {
  ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
  // Only player 0 accepts a source; port 1 is refused.
  EXPECT_EQ(psx_mod_set_controller_source(1, source), 0);
  EXPECT_EQ(mod_controller_source_present(0), 1);
  g_host.local.buttons = 0xFFF7;  // Start held on the host
  const auto cb = table();
  PsxNetPad p = frame(cb);
  // Pressed bits are 0, so an AND combines both pads: 0xBFFF & 0xFFF7 = 0xBFF7. The sticks come
  // from the source alone.
  EXPECT_EQ(p.buttons, 0xBFF7);
  EXPECT_EQ(p.lx, 10);
  EXPECT_EQ(p.ry, 40);
  PsxNetPad again{};
  // Calls the resolver directly, without begin_frame, so the cached sample has to serve; the call
  // count stays at 1.
  pad_ext_resolve(&cb, 0, &again);  // a second sample in the same frame
  EXPECT_EQ(g_source_calls, 1);
  EXPECT_EQ(again.buttons, 0xBFF7);
  frame(cb);
  EXPECT_EQ(g_source_calls, 2);
}

TEST_F(PadExt, DigitalSourceSticksAreCentred) {
  // The sticks still carry 10 to 40 here, and sampling must overwrite them with 128 while keeping
  // the buttons.
  g_source_state.analog = 0;
  psx_mod_set_controller_source(0, source);
  PSXModControllerState s{};
  int released = 0;
  mod_controller_source_begin_frame();
  ASSERT_EQ(mod_controller_source_sample(0, &s, &released), 1);
  EXPECT_EQ(s.lx, 128u);
  EXPECT_EQ(s.ry, 128u);
  EXPECT_EQ(s.buttons, 0xBFFFu);
}

TEST_F(PadExt, BadStatesAreNeutralWithAMessageOnThe1stAnd601st) {
  // Any size other than 28 makes the whole record invalid, so even its plausible buttons and
  // sticks are dropped.
  g_source_state.struct_size = 32;
  psx_mod_set_controller_source(0, source);
  const auto cb = table(false);
  testing::internal::CaptureStderr();
  PsxNetPad p = frame(cb);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.buttons, 0xFFFF);
  EXPECT_EQ(p.lx, 128);
  EXPECT_EQ(err,
            "velkarion: mod controller source (player 0) returned an invalid state (struct_size 32, expected 28; "
            "buttons 0xbfff lx 10 ly 20 rx 30 ry 40 analog 1); delivering neutral (1 so far)\n");
  testing::internal::CaptureStderr();
  // Bad frames 2 to 600 are counted silently, and the next one, the 601st, prints again. This
  // keeps a broken source from flooding the log at frame rate.
  for (int i = 2; i <= 600; ++i) frame(cb);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  frame(cb);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(601 so far)"), std::string::npos) << err;
  // Out-of-range fields count the same.
  g_source_state = {28, 0x10000, 128, 128, 128, 128, 1};
  testing::internal::CaptureStderr();
  // 0x10000 does not fit the 16 button bits, so the record is rejected although its size is right.
  // The capture only keeps stderr quiet.
  EXPECT_EQ(frame(cb).buttons, 0xFFFF);
  testing::internal::GetCapturedStderr();
  // A source that answers 0 delivers neutral input, not the host's.
  psx_mod_set_controller_source(0, silent_source);
  g_host.local.buttons = 0x0000;
  EXPECT_EQ(frame(cb).buttons, 0x0000);  // host buttons still press through the AND
  g_host.local.buttons = 0xFFFF;
  EXPECT_EQ(frame(cb).buttons, 0xFFFF);
}

TEST_F(PadExt, RemovingTheSourceDeliversOneReleaseFrame) {
  psx_mod_set_controller_source(0, source);
  const auto cb = table();
  frame(cb);
  // A null source removes the registration. The next frame goes through source_release, so buttons
  // the source was holding do not stay pressed; host input returns on the frame after.
  psx_mod_set_controller_source(0, nullptr);
  EXPECT_EQ(mod_controller_source_present(0), 0);
  PsxNetPad p = frame(cb);
  EXPECT_EQ(g_host.releases, 1);
  EXPECT_EQ(p.buttons, 0xFFFF);
  EXPECT_EQ(g_host.mouse_resets, 1);
  g_host.local.buttons = 0xFFFE;
  EXPECT_EQ(frame(cb).buttons, 0xFFFE);  // host input resumes
  EXPECT_EQ(g_host.releases, 1);
  // Replacing one source by another does not release; the reset does.
  psx_mod_set_controller_source(0, source);
  // The port remains driven by a source throughout, so the release count stays at 1.
  psx_mod_set_controller_source(0, silent_source);
  frame(cb);
  EXPECT_EQ(g_host.releases, 1);
  // The reset drops the source as a removal does, so one further release frame follows.
  mod_controller_source_reset();
  frame(cb);
  EXPECT_EQ(g_host.releases, 2);
}

// The pad type the transform reports. SetUp does not restore it, so each test that runs the
// transform sets it first.
uint32_t g_out_type = 1;
PSXModPadFrame g_seen_frame{};
// Records its input, then writes a different value to every output field, so a mixed-up mapping
// shows in the result. The output's struct_size is left as the caller filled it in.
int transform(const PSXModPadFrame* f, PSXModPadOutput* o) {
  g_seen_frame = *f;
  o->type = g_out_type;
  o->buttons = 0x7FFF;
  o->lx = 1;
  o->ly = 2;
  o->rx = 3;
  o->ry = 4;
  o->negcon_i = 5;
  o->negcon_ii = 6;
  o->negcon_l = 7;
  return 1;
}

TEST_F(PadExt, TransformRegistration) {
  PSXModPadTransform t{24, 0x3, 1, 0, transform};
  // Transforms too are accepted for player 0 only, and an initial type of -1 means that none is
  // registered.
  EXPECT_EQ(psx_mod_set_pad_transform(1, &t), 0);
  EXPECT_EQ(mod_pad_transform_initial_type(0), -1);
  // allowed_types is a bit mask with one bit per type, and the initial type's bit must be set: 0x3
  // permits 0 and 1, so 2 is refused, while 0xF permits 3. Type 4 is refused even with its own
  // bit, 0x10.
  const struct {
    PSXModPadTransform t;
    int ok;
  } cases[] = {{{24, 0x3, 1, 0, transform}, 1},  {{24, 0x3, 2, 0, transform}, 0}, {{20, 0x3, 1, 0, transform}, 0},
               {{24, 0x0, 0, 0, transform}, 0},  {{24, 0x10, 4, 0, transform}, 0}, {{24, 0x3, 1, 0, nullptr}, 0},
               {{24, 0xF, 3, 0, transform}, 1}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_pad_transform(0, &c.t), c.ok) << c.t.struct_size << " " << c.t.allowed_types << " "
                                                          << c.t.initial_type;
    const std::string err = testing::internal::GetCapturedStderr();
    // A message appears exactly when the registration is refused.
    EXPECT_EQ(err.empty(), c.ok == 1) << err;
  }
  testing::internal::CaptureStderr();
  const PSXModPadTransform bad{24, 0x3, 2, 0, transform};
  psx_mod_set_pad_transform(0, &bad);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velkarion: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
            "allowed_types 0x3, initial_type 2\n");
  EXPECT_EQ(mod_pad_transform_initial_type(0), 3);  // the last accepted one stays
}

TEST_F(PadExt, TransformOutputsAndAllowedTypes) {
  // The mask 0x2 permits type 1 only, which makes type 0 below an invalid output.
  const PSXModPadTransform t{24, 0x2, 1, 0, transform};
  ASSERT_EQ(psx_mod_set_pad_transform(0, &t), 1);
  const auto cb = table();
  g_out_type = 1;
  PsxNetPad p = frame(cb);
  EXPECT_EQ(p.buttons, 0x7FFF);
  EXPECT_EQ(p.lx, 1);
  // The input record has eleven 32-bit fields, 44 bytes; the output record named in the message
  // below has its own size, 40.
  EXPECT_EQ(g_seen_frame.struct_size, 44u);
  EXPECT_EQ(g_seen_frame.host_flags, 7u);
  EXPECT_EQ(g_seen_frame.left_trigger, 200u);
  // A type the transform may not output: neutral with the frame's type.
  g_out_type = 0;
  testing::internal::CaptureStderr();
  p = frame(cb);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velkarion: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 0, buttons "
            "0x7fff); delivering neutral (1 so far)\n");
  // One bad field discards the whole output: neither 0x7FFF nor the stick value 1 gets through.
  EXPECT_EQ(p.buttons, 0xFFFF);
  EXPECT_EQ(p.type, 1);
  EXPECT_EQ(p.lx, 128);
}

TEST_F(PadExt, NegconAndTheHostSticksOfADigitalPad) {
  // 0x9 sets bits 0 and 3, so the transform may output a digital pad or a NeGcon.
  const PSXModPadTransform t{24, 0x9, 0, 0, transform};
  ASSERT_EQ(psx_mod_set_pad_transform(0, &t), 1);
  const auto cb = table();
  g_host.local.type = 0;  // the game sees a digital pad
  // The captured pad keeps its sticks at 0x80, so 0xFF can reach the transform only by way of
  // host_pad.
  g_host.host_sticks[0] = 0xFF;
  g_out_type = 3;
  PsxNetPad p = frame(cb);
  EXPECT_EQ(g_seen_frame.lx, 0xFFu);  // the transform saw the real sticks
  EXPECT_EQ(p.type, 3);
  EXPECT_EQ(p.lx, 1);  // twist
  EXPECT_EQ(p.ly, 7);  // L
  EXPECT_EQ(p.rx, 5);  // I
  EXPECT_EQ(p.ry, 6);  // II
  EXPECT_EQ(g_host.folds, 0);  // a NeGcon resets the mouse instead of folding it
  EXPECT_EQ(g_host.mouse_resets, 1);
  // Removing the transform: one neutral frame, then no transform.
  psx_mod_set_pad_transform(0, nullptr);
  // A direct call shows the removal itself: the one neutral frame drops the buttons 0x1234 and the
  // sticks but keeps type 1. The second call returns 0, meaning no transform ran.
  PSXModPadFrame f{44, 0, 0x1234, 1, 2, 3, 4, 1, 0, 0, 0};
  PSXModPadOutput o{};
  EXPECT_EQ(mod_pad_transform_run(0, &f, nullptr, &o), 1);
  EXPECT_EQ(o.buttons, 0xFFFFu);
  EXPECT_EQ(o.type, 1u);
  EXPECT_EQ(mod_pad_transform_run(0, &f, nullptr, &o), 0);
}

// The guard wins over the transform's output: its 0x7FFF and lx 1 must not appear, the recorded
// trigger must be 0 although host_extras offers 200, and the mouse is reset, not folded.
TEST_F(PadExt, TheGuardForcesNeutral) {
  const PSXModPadTransform t{24, 0x2, 1, 0, transform};
  psx_mod_set_pad_transform(0, &t);
  g_host.guard = 1;
  g_out_type = 1;
  const auto cb = table();
  PsxNetPad p = frame(cb);
  EXPECT_EQ(p.buttons, 0xFFFF);
  EXPECT_EQ(p.lx, 128);
  EXPECT_EQ(g_seen_frame.left_trigger, 0u);
  EXPECT_EQ(g_host.folds, 0);
  EXPECT_EQ(g_host.mouse_resets, 1);
}

TEST(PadExtLive, EveryGateForbids) {
  PadExtLiveGates g{};
  // With all gates at zero input is live; a null pointer counts as not live.
  EXPECT_EQ(pad_ext_live(&g), 1);
  EXPECT_EQ(pad_ext_live(nullptr), 0);
  // Treats the gates as ten consecutive ints and raises one per round on a fresh struct, so each
  // must forbid by itself. The bound has to follow the struct when a gate is added or removed; the
  // printed index tells which one failed.
  for (int i = 0; i < 10; ++i) {
    PadExtLiveGates one{};
    reinterpret_cast<int*>(&one)[i] = 1;
    EXPECT_EQ(pad_ext_live(&one), 0) << i;
  }
}

}  // namespace
