// The launcher loop in this process, on the dummy video driver with the
// software renderer and the test clock: the script, key mapping, the
// message, pointer areas, the stage geometry, the virtual gamepad and the
// consent question.
#include <cstdio>
#include <functional>

#include "launcher/kr_loop.h"
#include "launcher/kr_screens.h"
#include "tests/launcher_ui/shot.h"
#include "tests/launcher_ui/ui_fixture.h"

namespace {

using kr::Key;
using ui_test::Ui;
namespace fs = std::filesystem;

// A screen that notes its keys and clicks and fills the stage with a red
// of 40 per key received, registering two overlapping pointer areas.
class Recorder : public kr::Screen {
 public:
  // In order of arrival. The length also sets the shade that render draws, so a pixel of a
  // screenshot tells how many keys came before that drawing.
  std::vector<Key> keys;
  std::vector<int> clicks;
  int renders = 0;

  void render(kr::App& app) override {
    ++renders;
    // The cast to uint8_t holds for up to six keys (240); a seventh would give 280, which wraps to
    // 24.
    app.fill(0, 0, 320, 256, kr::Color{uint8_t(40 * keys.size()), 0, 0, 255});
    // The first area spans x 10 to 30 and the second 25 to 45, both y 10 to 30. A point with x
    // between 25 and 30 lies in both, which the click table uses.
    app.hit(10, 10, 20, 20, [](kr::App&) {}, [this](kr::App&) { clicks.push_back(1); });
    app.hit(25, 10, 20, 20, [](kr::App&) {}, [this](kr::App&) { clicks.push_back(2); });
  }
  void key(kr::App&, Key k) override { keys.push_back(k); }
};

// Drives kr::loop_frame one pass at a time with a Recorder as the current screen. Nothing runs
// between calls, so a test queues input or changes the state first and then calls frame to see the
// effect.
class Loop : public Ui {
 protected:
  Recorder rec;
  kr::Loop loop;

  void SetUp() override {
    Ui::SetUp();
    app.target = kr::make_stage_target(app, 320);
    ASSERT_NE(app.target, nullptr) << sdl::GetError();
    sdl::SetRenderDrawBlendMode(app.renderer, sdl::BLENDMODE_BLEND);
    app.screen = &rec;
    // Script delays count from t0, so taking it from the test clock makes the at_ms of frame and
    // the times in a script the same scale.
    app.t0 = ui_test::g_now;
  }
  void TearDown() override {
    // Both are released before the base teardown, since a texture must not be destroyed after its
    // renderer. The null checks let a test close the gamepad itself, provided it clears the
    // pointer.
    if (app.pad != nullptr) sdl::CloseGamepad(app.pad);
    if (app.target != nullptr) sdl::DestroyTexture(app.target);
    Ui::TearDown();
  }

  // Sets the clock to at_ms after the start and runs one pass; the result is false once the
  // launcher is to quit. The clock stands still between calls, and a call without an argument puts
  // it back to the start.
  bool frame(uint64_t at_ms = 0) {
    ui_test::g_now = app.t0 + at_ms;
    return kr::loop_frame(app, loop);
  }
  // The event is just queued here; the next frame handles it. A failed ASSERT leaves this helper,
  // not the test that called it.
  void push_key(uint32_t key) {
    sdl::Event e{};
    e.type = sdl::EVENT_KEY_DOWN;
    e.key.key = key;
    e.key.down = true;
    ASSERT_TRUE(sdl::PushEvent(&e)) << sdl::GetError();
  }
  // A click at a point of UI units: the 1280 x 1024 window shows the 4:3
  // stage 1280 x 960 from y 32.
  void push_click(float ux, float uy) {
    sdl::Event e{};
    e.type = sdl::EVENT_MOUSE_BUTTON_DOWN;
    e.mouse.button = 1;
    // 1280 pixels over 320 units give 4 per unit across, but 960 over 256 give 3.75 down. The
    // point (15, 15) becomes x 60 and y 32 + 56.25 = 88.25.
    e.mouse.x = ux * 4;
    e.mouse.y = 32 + uy * 960 / 256;
    ASSERT_TRUE(sdl::PushEvent(&e)) << sdl::GetError();
  }
};

TEST(LauncherScript, ParsesDelaysAndActions) {
  // Each delay adds to the time of the step before: 500, then 500 + 200 = 700, then 1700. A word
  // without a colon is dropped, and leading digits count, so "7x" adds 7 to 100. No digits mean 0.
  // A sum too large stays at UINT64_MAX instead of wrapping, so the "5:ok" after it cannot come
  // due early.
  const struct {
    const char* text;
    std::vector<std::pair<uint64_t, std::string>> steps;
  } rows[] = {
      {"500:down 200:ok 1000:shot:menu.bmp 0:quit",
       {{500, "down"}, {700, "ok"}, {1700, "shot:menu.bmp"}, {1700, "quit"}}},
      {"  nocolon\t100:up \n junk 7x:back", {{100, "up"}, {107, "back"}}},
      {":ok abc:left 0:", {{0, "ok"}, {0, "left"}, {0, ""}}},
      {"99999999999999999999999:quit 5:ok", {{UINT64_MAX, "quit"}, {UINT64_MAX, "ok"}}},
      {"", {}},
  };
  for (const auto& row : rows) {
    const auto steps = kr::parse_script(row.text);
    ASSERT_EQ(steps.size(), row.steps.size()) << row.text;
    for (size_t i = 0; i < steps.size(); ++i) {
      // The action is all that follows the first colon, which is why "shot:menu.bmp" keeps its own
      // colon.
      EXPECT_EQ(steps[i].at, row.steps[i].first) << row.text << " #" << i;
      EXPECT_EQ(steps[i].action, row.steps[i].second) << row.text << " #" << i;
    }
  }
  EXPECT_TRUE(kr::parse_script(nullptr).empty());
}

TEST(LauncherKeys, KeyboardAndScriptNames) {
  // Letter keys have the lower-case code, so a plain 'X' maps to nothing although KEY_X is Ok.
  const std::pair<uint32_t, Key> keys[] = {
      {sdl::KEY_UP, Key::Up},          {sdl::KEY_DOWN, Key::Down},       {sdl::KEY_LEFT, Key::Left},
      {sdl::KEY_RIGHT, Key::Right},    {sdl::KEY_RETURN, Key::Ok},       {sdl::KEY_KP_ENTER, Key::Ok},
      {sdl::KEY_SPACE, Key::Ok},       {sdl::KEY_X, Key::Ok},            {sdl::KEY_ESCAPE, Key::Back},
      {sdl::KEY_BACKSPACE, Key::Back}, {sdl::KEY_AC_BACK, Key::Back},    {sdl::KEY_Q, Key::Delete},
      {sdl::KEY_DELETE, Key::Delete},  {sdl::KEY_F11, Key::None},        {sdl::KEY_TAB, Key::None},
      {'X', Key::None},
  };
  for (auto [code, key] : keys) EXPECT_EQ(kr::key_of(code), key) << std::hex << code;
  // Script names are matched with their case. "quit" is no key: the loop carries it out itself, as
  // it does "shot:".
  const std::pair<const char*, Key> names[] = {
      {"up", Key::Up}, {"down", Key::Down}, {"left", Key::Left}, {"right", Key::Right}, {"ok", Key::Ok},
      {"back", Key::Back}, {"delete", Key::Delete}, {"DELETE", Key::None}, {"quit", Key::None}, {"", Key::None},
  };
  for (auto [name, key] : names) EXPECT_EQ(kr::script_key(name), key) << name;
}

TEST(LauncherStage, LetterboxAndWideWidth) {
  // The box is the largest centred 4:3 area: 1280 x 720 gives a width of 720 * 4 / 3 = 960 and a
  // margin of (1280 - 960) / 2 = 160. The wide stage keeps 256 units of height and grows with the
  // aspect: 320 * (16 / 9) / (4 / 3) = 426.7, rounded to 427. It does not go below 320, and a
  // window of no size must still give finite values.
  const struct {
    int W, H;
    kr::StageRect box;
    float wide;
  } rows[] = {
      {1024, 768, {0, 0, 1024, 768}, 320},
      {1280, 720, {160, 0, 960, 720}, 427},
      {1920, 1080, {240, 0, 1440, 1080}, 427},
      {800, 1000, {0, 200, 800, 600}, 320},
      {0, 0, {0, 0, 0, 0}, 320},
  };
  for (const auto& r : rows) {
    const kr::StageRect b = kr::letterbox(r.W, r.H);
    EXPECT_FLOAT_EQ(b.x, r.box.x) << r.W << "x" << r.H;
    EXPECT_FLOAT_EQ(b.y, r.box.y) << r.W << "x" << r.H;
    EXPECT_FLOAT_EQ(b.w, r.box.w) << r.W << "x" << r.H;
    EXPECT_FLOAT_EQ(b.h, r.box.h) << r.W << "x" << r.H;
    EXPECT_FLOAT_EQ(kr::wide_stage_width(r.W, r.H), r.wide) << r.W << "x" << r.H;
  }
}

TEST_F(Loop, WideStageFollowsTheWindow) {
  loop.wide = true;
  ASSERT_TRUE(sdl::SetWindowSize(app.window, 1920, 1080));
  ASSERT_TRUE(frame());
  EXPECT_FLOAT_EQ(app.stage_w, 427);
  // Half of the extra width, (427 - 320) / 2, so that the 320 units of a screen stay in the
  // middle.
  EXPECT_FLOAT_EQ(app.stage_x, 53.5f);
  float w = 0, h = 0;
  ASSERT_TRUE(sdl::GetTextureSize(app.target, &w, &h));
  // Four target pixels per unit: 427 * 4 across and 256 * 4 down.
  EXPECT_EQ(w, 1708);
  EXPECT_EQ(h, 1024);
  EXPECT_FLOAT_EQ(loop.dest.w, 1920);
  // Back to 4:3 in the same run: the target has to be made anew at the smaller size, not just the
  // stage numbers reset.
  ASSERT_TRUE(sdl::SetWindowSize(app.window, 1024, 768));
  ASSERT_TRUE(frame(20));
  EXPECT_FLOAT_EQ(app.stage_w, 320);
  EXPECT_FLOAT_EQ(app.stage_x, 0);
  ASSERT_TRUE(sdl::GetTextureSize(app.target, &w, &h));
  EXPECT_EQ(w, 1280);
}

TEST_F(Loop, QuitFirstDrawsNothing) {
  // A step at 0 is due in the very first frame, and steps run before the drawing.
  loop.steps = kr::parse_script("0:quit");
  EXPECT_FALSE(frame());
  EXPECT_EQ(rec.renders, 0);
  EXPECT_TRUE(app.quit);
}

TEST_F(Loop, ScriptKeysThenTheScreenshotOfTheSameFrame) {
  const fs::path bmp = home / "a.bmp";
  // All five steps fall due at 100, since the later delays are 0. "DELETE" and "nonsense" name no
  // key and must be passed over without stopping the script.
  loop.steps = kr::parse_script(("100:down 0:shot:" + bmp.string() + " 0:DELETE 0:delete 0:nonsense").c_str());
  ASSERT_TRUE(frame(50));
  EXPECT_TRUE(rec.keys.empty());
  EXPECT_FALSE(fs::exists(bmp));
  ASSERT_TRUE(frame(100));
  EXPECT_EQ(rec.keys, (std::vector<Key>{Key::Down, Key::Delete}));
  const shot::Image img = shot::read_bmp(bmp);
  ASSERT_EQ(img.w, 1280);
  // Two keys at 40 each give red 80. The shot step stands before "delete" in the script, so a
  // picture taken at once would show 40.
  ASSERT_EQ(img.h, 1024);
  // The frame drawn after both keys.
  EXPECT_EQ(img.at(640, 512), (shot::Rgb{80, 0, 0}));
}

TEST_F(Loop, MessageTakesTheFirstKeyButNotF11) {
  app.msg = "HELLO";
  push_key(sdl::KEY_F11);
  ASSERT_TRUE(frame());
  EXPECT_EQ(app.msg, "HELLO");
  // F11 is handled ahead of the message, which therefore stays up while the window changes to
  // fullscreen and back.
  EXPECT_NE(sdl::GetWindowFlags(app.window) & sdl::WINDOW_FULLSCREEN, 0u);
  push_key(sdl::KEY_F11);
  ASSERT_TRUE(frame());
  EXPECT_EQ(sdl::GetWindowFlags(app.window) & sdl::WINDOW_FULLSCREEN, 0u);
  push_key(sdl::KEY_ESCAPE);
  ASSERT_TRUE(frame());
  EXPECT_TRUE(app.msg.empty());
  // The key that closes a message is used up by it and must not act on the screen behind as well.
  EXPECT_TRUE(rec.keys.empty());
  push_key(sdl::KEY_ESCAPE);
  push_key(sdl::KEY_TAB);  // unmapped
  ASSERT_TRUE(frame());
  EXPECT_EQ(rec.keys, (std::vector<Key>{Key::Back}));
  // A script key and a click dismiss a message in the same way.
  app.msg = "AGAIN";
  loop.steps = kr::parse_script("0:ok");
  ASSERT_TRUE(frame());
  EXPECT_TRUE(app.msg.empty());
  // Still the one Back from before: the scripted Ok went to the message.
  EXPECT_EQ(rec.keys.size(), 1u);
  app.msg = "ONCE MORE";
  // This point lies in the recorder's first area, so a click that got past the message would be
  // noted.
  push_click(15, 15);
  ASSERT_TRUE(frame());
  EXPECT_TRUE(app.msg.empty());
  EXPECT_TRUE(rec.clicks.empty());
}

TEST_F(Loop, ClicksGoToTheLastAreaThatHoldsThePoint) {
  // A click is tested against the areas of the last drawing; before the first frame there are none
  // to hit.
  ASSERT_TRUE(frame());  // registers the areas
  const struct {
    float x, y;
    std::vector<int> clicks;
  } rows[] = {
      {15, 15, {1}},     // only the first
      {27, 15, {2}},     // both: the later one
      {44.9f, 29.9f, {2}},
      {45, 15, {}},      // the right edge is outside
      {15, 30.3f, {}},   // below the bottom edge
      {9.9f, 15, {}},
  };
  for (const auto& row : rows) {
    rec.clicks.clear();
    push_click(row.x, row.y);
    ASSERT_TRUE(frame());
    EXPECT_EQ(rec.clicks, row.clicks) << row.x << "," << row.y;
  }
}

TEST_F(Loop, MessageOverlayBlendsOverTheScreen) {
  // Filled in directly, so that the shade is 5 * 40 without any key passing through the loop,
  // where the message would take it.
  rec.keys = {Key::Ok, Key::Ok, Key::Ok, Key::Ok, Key::Ok};  // red 200
  app.msg = "HELLO";
  const fs::path bmp = home / "m.bmp";
  loop.steps = kr::parse_script(("0:shot:" + bmp.string()).c_str());
  ASSERT_TRUE(frame());
  // Expected red is (16 * 158 + 200 * 97) / 255 = 85, where 97 is 255 - 158; green and blue come
  // to 2 and 1. A difference of 1 is allowed for the renderer's rounding.
  const shot::Image img = shot::read_bmp(bmp);
  ASSERT_EQ(img.w, 1280);
  // (16, 4, 3) at alpha 158 over (200, 0, 0), above the text.
  EXPECT_TRUE(shot::near(img.at(640, 40), shot::Rgb{(16 * 158 + 200 * 97) / 255, 4 * 158 / 255, 3 * 158 / 255}, 1))
      << img.at(640, 40);
}

TEST_F(Loop, VirtualGamepadGivesOneKeyPerPush) {
  // The dummy driver's window never has the focus.
  sdl::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  ASSERT_TRUE(sdl::InitSubSystem(sdl::INIT_GAMEPAD)) << sdl::GetError();
  const uint32_t id = sdl::AttachVirtualGamepad();
  ASSERT_NE(id, 0u) << sdl::GetError();
  // The loop opens the gamepad that is added.
  for (int i = 0; i < 5 && app.pad == nullptr; ++i) ASSERT_TRUE(frame());
  ASSERT_NE(app.pad, nullptr);
  // Puts the gamepad into exactly the given state and holds it for three frames, so a key that
  // repeated while held would show up more than once. No frame runs between the clearing and the
  // setting: the loop sees one row change straight into the next, not a release in between.
  auto hold = [&](std::initializer_list<std::pair<int, int16_t>> axes, std::initializer_list<int> buttons) {
    for (int a = 0; a < 2; ++a) sdl::SetGamepadVirtualAxis(app.pad, a, 0);
    for (int b = 0; b < 15; ++b) sdl::SetGamepadVirtualButton(app.pad, b, false);
    for (auto [a, v] : axes) sdl::SetGamepadVirtualAxis(app.pad, a, v);
    for (int b : buttons) sdl::SetGamepadVirtualButton(app.pad, b, true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame());
  };
  // The order of the rows matters, as each starts from the state the last one left. The 20000 row
  // counts as a release, which lets the next push give Down again, while South to Start stays Ok
  // and gives nothing. Where two directions or a direction and a button are held together, Up wins
  // in both rows.
  const struct {
    std::initializer_list<std::pair<int, int16_t>> axes;
    std::initializer_list<int> buttons;
    std::vector<Key> keys;
  } rows[] = {
      {{{sdl::GAMEPAD_AXIS_LEFTY, 30000}}, {}, {Key::Down}},  // held: one key
      {{{sdl::GAMEPAD_AXIS_LEFTY, 20000}}, {}, {}},           // inside the dead zone
      {{{sdl::GAMEPAD_AXIS_LEFTY, 30000}}, {}, {Key::Down}},  // pushed again: another
      {{{sdl::GAMEPAD_AXIS_LEFTX, -30000}, {sdl::GAMEPAD_AXIS_LEFTY, -30000}}, {}, {Key::Up}},  // up-left
      {{{sdl::GAMEPAD_AXIS_LEFTX, 30000}}, {}, {Key::Right}},
      {{}, {sdl::GAMEPAD_BUTTON_DPAD_LEFT}, {Key::Left}},
      {{}, {sdl::GAMEPAD_BUTTON_SOUTH}, {Key::Ok}},
      {{}, {sdl::GAMEPAD_BUTTON_START}, {}},  // still Ok: no new key
      {{}, {sdl::GAMEPAD_BUTTON_EAST}, {Key::Back}},
      {{}, {sdl::GAMEPAD_BUTTON_NORTH}, {}},
      {{}, {sdl::GAMEPAD_BUTTON_WEST}, {Key::Delete}},
      {{}, {sdl::GAMEPAD_BUTTON_DPAD_UP, sdl::GAMEPAD_BUTTON_WEST}, {Key::Up}},
  };
  int n = 0;
  for (const auto& row : rows) {
    rec.keys.clear();
    hold(row.axes, row.buttons);
    EXPECT_EQ(rec.keys, row.keys) << "row " << n++;
  }
  hold({}, {});
  // pad_key holds the key now held down; it has to fall back to None, or the next push of the same
  // key would go unnoticed.
  EXPECT_EQ(app.pad_key, Key::None);
  sdl::CloseGamepad(app.pad);
  // Cleared so that TearDown does not close the gamepad a second time.
  app.pad = nullptr;
  sdl::DetachVirtualJoystick(id);
}

// A screen with a pointer area whose hover is counted, and an animation of
// a frame every 100 ms while `animated`.
class Watcher : public kr::Screen {
 public:
  int renders = 0, hovers = 0;
  bool animated = false;
  void render(kr::App& app) override {
    ++renders;
    // Covers the whole stage, so every pointer position the tests use lies inside it.
    app.hit(0, 0, 320, 256, [this](kr::App&) { ++hovers; }, [](kr::App&) {});
  }
  void key(kr::App&, Key) override {}
  // The next multiple of 100 strictly after t: 300 gives 400, not 300, or a frame drawn on time
  // would ask to be drawn again at once. kStill means that no change is due.
  uint64_t next_change(kr::App&, uint64_t t) override { return animated ? (t / 100 + 1) * 100 : kr::kStill; }
};

TEST_F(Loop, DrawsOnlyWhenSomethingChanged) {
  Watcher w;
  app.screen = &w;
  ASSERT_TRUE(frame(0));
  EXPECT_EQ(w.renders, 1);
  // A still screen: no input, nothing else changed.
  for (int t = 15; t < 300; t += 15) ASSERT_TRUE(frame(uint64_t(t)));
  EXPECT_EQ(w.renders, 1);
  const struct {
    const char* what;
    std::function<void()> change;
  } rows[] = {
      {"a key", [&] { push_key(sdl::KEY_TAB); }},
      {"the window uncovered", [&] {
         sdl::Event e{};
         e.type = sdl::EVENT_WINDOW_EXPOSED;
         ASSERT_TRUE(sdl::PushEvent(&e)) << sdl::GetError();
       }},
      {"a message", [&] { app.msg = "NEWS"; }},
      {"the message dismissed by a script key", [&] { loop.steps = kr::parse_script("0:ok"), loop.next = 0; }},
      {"another screen", [&] { app.screen = &rec; }},
      {"back", [&] { app.screen = &w; }},
  };
  for (const auto& row : rows) {
    // Both screens are counted together because two of the rows swap one for the other.
    const int before = w.renders + rec.renders;
    row.change();
    ASSERT_TRUE(frame(300));
    EXPECT_EQ(w.renders + rec.renders, before + 1) << row.what;
    // Same clock and no new input, so a second drawing could come only from a change that was not
    // marked as done.
    ASSERT_TRUE(frame(300));
    EXPECT_EQ(w.renders + rec.renders, before + 1) << row.what << ": once";
  }
  // An animation (from the next drawing on): drawn at each of its
  // frames, not between them.
  w.animated = true;
  // Setting the flag draws nothing by itself. The key forces a drawing at 300, and the time of the
  // next one, 400, follows from that.
  push_key(sdl::KEY_TAB);
  const int before = w.renders;
  for (uint64_t t = 300; t <= 700; t += 10) ASSERT_TRUE(frame(t));
  EXPECT_EQ(w.renders - before, 1 + 4);  // the key at 300, then 400, 500, 600 and 700
}

TEST(LauncherAnimation, NextFrameIsTheFirstMillisecondOfTheNextIndex) {
  // At 7 frames a second the second frame begins at 142.9 ms, so 143 is its first whole
  // millisecond, and the third at 285.7 ms, so 286. From 500 at 6 a second the index is 3 and the
  // next starts at 666.7, thus 667. With one frame or none the picture cannot change.
  const struct {
    size_t frames;
    float fps;
    uint64_t t, next;
  } rows[] = {
      {4, 7, 0, 143},     {4, 7, 142, 143}, {4, 7, 143, 286}, {24, 6, 0, 167},  {24, 6, 166, 167},
      {24, 6, 500, 667},  {4, 5, 999, 1000}, {2, 7, 1000, 1143}, {1, 7, 0, kr::kStill}, {0, 7, 0, kr::kStill},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kr::next_frame_at(r.frames, r.fps, r.t), r.next) << r.frames << " " << r.fps << " " << r.t;
    // The frame index (as the screens compute it) changes there and not before.
    if (r.next != kr::kStill) {
      auto index = [&](uint64_t at) { return int64_t(double(r.fps) * double(at) / 1000.0); };
      EXPECT_GT(index(r.next), index(r.t));
      // One millisecond earlier the old index still holds, so a result that is too late fails here
      // just as one too early fails above.
      EXPECT_EQ(index(r.next - 1), index(r.t));
    }
  }
}

TEST_F(Loop, APointerThatDoesNotMoveDoesNotHover) {
  Watcher w;
  app.screen = &w;
  ASSERT_TRUE(frame());
  auto motion = [&](float x, float y) {
    sdl::Event e{};
    e.type = sdl::EVENT_MOUSE_MOTION;
    e.mouse.x = x;
    e.mouse.y = y;
    ASSERT_TRUE(sdl::PushEvent(&e)) << sdl::GetError();
    ASSERT_TRUE(frame());
  };
  auto window = [&](sdl::EventType type) {
    sdl::Event e{};
    e.type = type;
    ASSERT_TRUE(sdl::PushEvent(&e)) << sdl::GetError();
    ASSERT_TRUE(frame());
  };
  // The first report gives the position to compare with and selects nothing, so a resting pointer
  // does not take the highlight from the keys.
  motion(100, 100);  // where the pointer came in: no movement yet
  EXPECT_EQ(w.hovers, 0);
  motion(104, 100);
  EXPECT_EQ(w.hovers, 1);
  motion(104, 100);  // reported again at the same place
  EXPECT_EQ(w.hovers, 1);
  // Hiding the window forgets the last position. The first report afterwards is again just a
  // starting point, and the second, at the same place, is no movement.
  window(sdl::EVENT_WINDOW_HIDDEN);  // the window hidden (a game runs) and shown again
  motion(104, 100);
  motion(104, 100);
  EXPECT_EQ(w.hovers, 1);
  motion(105, 101);
  EXPECT_EQ(w.hovers, 2);
  window(sdl::EVENT_WINDOW_MOUSE_LEAVE);  // out and in again elsewhere
  motion(300, 300);
  EXPECT_EQ(w.hovers, 2);
  motion(301, 300);
  EXPECT_EQ(w.hovers, 3);
}

TEST(LauncherUrl, TheAddressIsOneArgumentOfXdgOpen) {
  // A fake xdg-open first on PATH notes its arguments, one a line.
  disc_builder::TempDir bin;
  const fs::path out = bin / "args.txt";
  // Written under another name and then moved, so that once args.txt exists it is complete.
  disc_builder::write_text(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                                                 out.string() + ".tmp\" && mv \"" + out.string() + ".tmp\" \"" +
                                                 out.string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all, fs::perm_options::add);
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
  // Holds characters that a shell would act on, and a space. If the address went through a shell
  // or were split, the noted line would differ or there would be several.
  const std::string url = "https://example.org/donate?a=1&b=$(touch x);c='d' e";
  EXPECT_TRUE(sdl::OpenURL(url.c_str())) << sdl::GetError();
  // The opener runs as a process of its own and may finish after OpenURL has returned; this waits
  // at most 400 * 25 ms, ten seconds.
  for (int i = 0; i < 400 && !fs::exists(out); ++i) sdl::Delay(25);
  EXPECT_EQ(kr::read_text(out), url + "\n");
  // Nothing that xdg-open would read as an option, and no empty address.
  EXPECT_FALSE(sdl::OpenURL("--help"));
  EXPECT_FALSE(sdl::OpenURL(""));
  EXPECT_FALSE(sdl::OpenURL(nullptr));
  // The environment belongs to the whole process, so later tests would otherwise find the fake
  // program too.
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(Loop, ConsentAnswersAndHandsOver) {
  app.store.values["share_events"] = "ask";
  kr::ConsentScreen& c = kr::g_consent;
  // Left and Right both flip the highlighted answer: one Right from "no" gives "yes", two give
  // "no" again. Back stores "no" whatever is highlighted at the start.
  const struct {
    std::vector<Key> keys;
    const char* stored;
  } rows[] = {
      {{Key::Ok}, "no"},                         // "no" is highlighted first
      {{Key::Back}, "no"},                       // leaving is no consent
      {{Key::Left, Key::Ok}, "yes"},
      {{Key::Down, Key::Up, Key::Right, Key::Ok}, "yes"},
      {{Key::Delete, Key::Right, Key::Right, Key::Ok}, "no"},
  };
  for (const auto& row : rows) {
    // g_consent is one object shared by the whole process, so each row must put back the answer
    // and the screen to go to.
    c.yes = false;
    c.next = &rec;
    app.screen = &c;
    app.store.values["share_events"] = "ask";
    for (Key k : row.keys) c.key(app, k);
    EXPECT_EQ(app.store.get("share_events"), row.stored);
    EXPECT_EQ(app.screen, &rec);
    // The question is replaced by the next screen, not put on the stack, so Back there cannot lead
    // to it again.
    EXPECT_TRUE(app.stack.empty());
  }
  // Drawn: the two answers as pointer areas; a click answers.
  c.yes = false;
  // Without a next screen the answer leads to the main menu, as the last check shows.
  c.next = nullptr;
  app.screen = &c;
  clear();
  c.render(app);
  ASSERT_EQ(app.hits.size(), 2u);
  EXPECT_LT(app.hits[0].x + app.hits[0].w, app.hits[1].x);
  app.hits[0].hover(app);
  EXPECT_TRUE(c.yes);
  // The hover has just highlighted "yes"; a click must store the answer of its own area, not the
  // highlighted one.
  app.hits[1].click(app);
  EXPECT_EQ(app.store.get("share_events"), "no");
  EXPECT_EQ(app.screen, &kr::g_main);
}

}  // namespace
