// The launcher's screens: main menu, options, level choice, save states and
// splash, each one static instance for the whole run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "launcher/kr_launcher.h"
#include "launcher/kr_options.h"

namespace kr {

// Milliseconds of the screens' animations and the splash's clock: the
// support clock unless a test set another (null restores it).
uint64_t screens_ticks();
void screens_set_clock(uint64_t (*now)());
// Draws a picture stretched over a unit rectangle, mirrored when asked.
void draw_image(App& app, const Image& image, float x, float y, float w, float h, bool mirrored = false);
// The first time after t (ms) at which an animation of `frames` frames at
// fps frames a second shows another frame (frame index = integer part of
// fps x t / 1000, modulo frames); kStill for fewer than two frames.
uint64_t next_frame_at(size_t frames, float fps, uint64_t t);

class MainMenu : public Screen {
 public:
  int32_t sel = 0;
  std::vector<Image> pieces;
  const Image* pieces_src = nullptr;
  uint64_t pieces_serial = 0;
  int32_t last_sel = 0;

  ~MainMenu() override;
  void render(App& app) override;
  void key(App& app, Key k) override;
  uint64_t next_change(App& app, uint64_t t) override;
  void activate(App& app);
  void draw_figure(App& app, const std::vector<Image>& frames, float x, float y, float fps, bool mirrored,
                   int phase);
  void load_hd_menu_frames(App& app, const fs::path& folder, const std::string& name,
                           const std::vector<Image>& frames, const std::vector<int>& numbers);
};

class OptionsScreen : public Screen {
 public:
  int32_t page = 0;
  int32_t sel = 0;

  void render(App& app) override;
  void key(App& app, Key k) override;
  void swipe(App& app, int direction) override;
  void step(App& app, int direction);
  // The value shown on a row: the chosen label, or the HD download state.
  std::string value_text(App& app, const Row& row) const;
};

class LevelScreen : public Screen {
 public:
  void render(App& app) override;
  void key(App& app, Key k) override;
  uint64_t next_change(App& app, uint64_t t) override;
};

class LoadScreen : public Screen {
 public:
  int32_t sel = 0;
  bool confirm = false;
  bool confirm_yes = false;

  void render(App& app) override;
  void key(App& app, Key k) override;
};

class SplashScreen : public Screen {
 public:
  uint64_t start = 0;

  void render(App& app) override;
  void key(App& app, Key k) override;
  // Fades and the flying figure: every frame.
  uint64_t next_change(App&, uint64_t t) override { return t; }
};

// The question whether gameplay events may be sent, shown at start-up while
// the player has not answered it; the answer is stored and the screen
// hands over to `next` (the main menu when none).
class ConsentScreen : public Screen {
 public:
  bool yes = false;  // the highlighted answer; "no" first
  Screen* next = nullptr;

  void render(App& app) override;
  void key(App& app, Key k) override;
  void answer(App& app, bool share);
};

extern MainMenu g_main;
extern ConsentScreen g_consent;
extern OptionsScreen g_options;
extern LevelScreen g_levels;
extern LoadScreen g_load;
extern SplashScreen g_splash;

// The donation page that the main menu's donate button opens.
extern const char* const kDonateUrl;
// The donate icon: 11 x 15 pixels, built on first use.
const Image& paypal_icon();
// The main menu's HD status line for a progress read.
std::string hd_status_line(const App& app, const HdStatus& hd);
// The time left as the HD line shows it: "N MIN" or "H:MM H".
std::string eta_text(int64_t eta_seconds);

// The values of "start_level" in the level screen's order, and the level
// picture shown for each.
extern const char* const kLevels[10];
extern const std::map<std::string, std::string> kFresco;
// The position of a value in kLevels; "1" and unknown values are 0.
int level_position(const std::string& value);

// A save-state time as the load screen shows it in a language.
std::string state_time(int64_t mtime, const std::string& lang);
// Deletes save slot s of the current release and lists the states again.
void delete_slot(App& app, int slot);

}  // namespace kr
