// The launcher's main loop: the automation script of KR_SCRIPT, keyboard,
// mouse and gamepad input as launcher keys, the background checks, the
// stage drawn off-screen and shown letterboxed (or widened with KR_WIDE),
// the message overlay and the screenshots of the script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/kr_launcher.h"

namespace sdl {
struct Gamepad;
}

namespace kr {

// One step of the automation script: its action at `at` ms after t0.
struct ScriptStep {
  uint64_t at = 0;
  std::string action;
};

// KR_SCRIPT's text as steps: tokens split at white space, "delay:action"
// (a token without a colon is ignored; no leading digits is a delay of 0),
// each delay counted from the previous step.
std::vector<ScriptStep> parse_script(const char* text);

// The launcher key of an SDL key code; Key::None when unmapped.
Key key_of(uint32_t sdl_key);
// The launcher key of a script action name (case-sensitive); Key::None
// for anything else.
Key script_key(const std::string& name);
// The one key the gamepad's state gives now, Key::None for none.
Key pad_state_key(sdl::Gamepad* pad);

// Where the stage is shown in a window of W x H pixels.
struct StageRect {
  float x = 0, y = 0, w = 0, h = 0;
};
// The 4:3 picture centred with bars.
StageRect letterbox(int W, int H);
// The width in UI units of the wide stage in a W x H window (at least 320).
float wide_stage_width(int W, int H);

// Delivers a key from any input: while a message is shown it only
// dismisses the message.
void deliver(App& app, Key k);

// The loop's own state across frames.
struct Loop {
  std::vector<ScriptStep> steps;
  size_t next = 0;
  bool wide = false;
  StageRect dest;
  std::string shot;  // screenshot path of the current frame
  // Where the pointer was last seen over the window (window coordinates),
  // once it has been seen since it came in.
  bool pointer_known = false;
  float pointer_x = 0, pointer_y = 0;
  // Redrawing: whether a frame was drawn yet, input since the last pass,
  // what the last drawn frame showed and when its screen changes by itself.
  bool drawn = false;
  bool changed = false;
  std::string shown;
  uint64_t next_change = 0;
};

// A loop reading KR_SCRIPT and KR_WIDE.
Loop loop_from_environment();
// One pass of the loop; false when the loop has ended (quit).
bool loop_frame(App& app, Loop& loop);
// Runs frames until quit.
void run_loop(App& app);

// The launcher's entry, registered with the host at static initialisation.
int launcher_main(int argc, char** argv);
// The initial window size from KR_WINDOW's text ("WxH"; null when unset):
// 1024 x 768, each number that reads as a size replacing its default.
void window_size(const char* text, int* w, int* h);

// The render target of the stage, sw units wide (4 pixels a unit, 1024
// high); null on failure.
sdl::Texture* make_stage_target(App& app, float sw);

}  // namespace kr
