// The launcher: its context and application records, key codes and screens,
// settings store, UI texts, release identification, save-state listing and
// the art it draws from the player's disc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/kr_data.h"
#include "launcher/kr_hd.h"
#include "state/slot_files.h"

namespace sdl {
struct Window;
struct Renderer;
struct Texture;
struct Gamepad;
struct Process;
}  // namespace sdl

namespace kr {

namespace fs = std::filesystem;

// ---- Settings store -----------------------------------------------------------

struct Setting {
  const char* key;
  const char* type;  // "s", "i", "b" or "f"
  const char* def;
};
// The 38 settings that always exist, with their defaults.
extern const Setting kSettings[38];

struct Store {
  fs::path path;
  std::map<std::string, std::string> values;
  // The keys whose value came from "launcher.ini" (or was taken over from
  // the release's "settings.toml"); the others hold their defaults.
  std::set<std::string> held;

  std::string get(const std::string& key) const;
  bool b(const std::string& key) const;
  void load();
  void save() const;
};

// Replaces the file at path with text through path + ".tmp", flushed to disk
// before the rename; every failure leaves the old file and is silent.
void write_atomic(const fs::path& path, const std::string& text);
// Text without blanks, tabs, carriage returns and line feeds at both ends.
std::string trim(const std::string& text);
// Largest settings or text file read (launcher.ini, game.toml, disc-*.cfg);
// anything beyond is not read.
inline constexpr size_t kMaxTextBytes = size_t(16) << 20;
// The file's bytes, at most limit of them; a missing or unreadable file reads
// as empty.
std::string read_text(const fs::path& path, size_t limit = kMaxTextBytes);

// ---- Context and application records ------------------------------------------

struct Ctx {
  fs::path exe;
  fs::path home;
  fs::path game_toml;
  fs::path disc;
  std::string release = "SCES-04471";
  fs::path dir;
  fs::path self_exe;
  Store store;
  std::map<std::string, std::string> game;
  // In the game's own process (the pause menu): what the running game names
  // its slot files from; false while it keeps no save states. Unset in the
  // launcher, which takes what the game it starts will use.
  std::function<bool(SaveSlotScope*)> running_slots;
};

// The launcher's eight key codes.
enum class Key : int { None = 0, Up = 1, Down = 2, Left = 3, Right = 4, Ok = 5, Back = 6, Delete = 7 };

struct App;
struct EventsJob;

// An 8-bit RGBA colour of the launcher's drawing.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A pointer area registered while drawing, in UI units.
struct Hit {
  float x = 0, y = 0, w = 0, h = 0;
  std::function<void(App&)> hover;
  std::function<void(App&)> click;
};

// A screen whose picture changes only through input (next_change).
inline constexpr uint64_t kStill = UINT64_MAX;

// The base of every screen.
class Screen {
 public:
  virtual ~Screen() {}
  virtual void render(App& app) = 0;
  virtual void key(App& app, Key k) = 0;
  // When, in ms since t0, the screen's picture next changes by itself (an
  // animation's next frame) after t; kStill when only input changes it. The
  // loop draws the screen again then, and otherwise only after input or a
  // change of what it shows.
  virtual uint64_t next_change(App&, uint64_t) { return kStill; }
  virtual void swipe(App& app, int direction) { key(app, direction > 0 ? Key::Right : Key::Left); }
  virtual void long_press(App& app) { key(app, Key::Delete); }
};

// One listed save slot.
struct State {
  int32_t slot = 0;
  std::string name;
  int64_t mtime = 0;
  Image thumb;
  // The file is no save state the game can load (header, size): it is
  // listed so that it can be deleted, and cannot be chosen.
  bool damaged = false;
};

// Everything the launcher draws from the player's disc.
struct Art {
  Font font;
  std::map<std::string, Image> images;
  std::map<std::string, Image> frescoes;
  std::vector<Image> menu_pictures;
  std::vector<Image> figure1_frames, figure2_frames, figure3_frames;
  std::vector<Image> level_figure;
  std::vector<int> figure1_ids, figure2_ids, figure3_ids;
  std::map<const Image*, Image> hd_frames;
  std::string hd_frames_key;
  std::map<std::string, Image> captions;
  std::map<std::string, Image> level_titles;
  Image logo;
  Image shadow;
  int logo_x = 0, logo_y = 0;
  std::vector<Image> splash_a, splash_b;
};

struct App : Ctx {
  Art art;
  sdl::Window* window = nullptr;
  sdl::Renderer* renderer = nullptr;
  sdl::Texture* target = nullptr;
  std::map<const Image*, sdl::Texture*> textures;
  std::vector<Hit> hits;
  std::vector<Screen*> stack;
  Screen* screen = nullptr;
  std::vector<State> states;
  bool quit = false;
  bool playing = false;
  float stage_w = 320.0f;
  float stage_x = 0.0f;
  std::string msg;
  uint64_t t0 = 0;
  sdl::Gamepad* pad = nullptr;
  Key pad_key = Key::None;
  sdl::Process* hd_proc = nullptr;
  HdStatus hd;
  uint64_t hd_tick = 0;
  bool hd_failed = false;
  bool hd_cartoon_only = false;
  // The updater child and what it last reported (kr_update.cpp).
  sdl::Process* upd_proc = nullptr;
  std::string upd_mode;
  std::string upd_latest;
  std::string upd_notes;
  std::string upd_state;
  bool upd_newer = false;
  double upd_fraction = 0;
  uint64_t upd_poll = 0;
  std::map<const Image*, std::pair<Image, Image>> backdrops;
  bool events_on = false;
  // The event-upload thread of this run; destroying it waits a bounded time.
  std::shared_ptr<EventsJob> events_job;
  std::string art_lang;
  // Counts the disc art loads, so that pictures cut from the art can tell a
  // new load even when it reuses the old art's memory.
  uint64_t art_serial = 0;

  // Navigation: push the current screen and show s; back pops.
  void go(Screen* s);
  void back();

  // UI texts in the UI language, placeholders ("{name}") filled in.
  std::string T(const std::string& key, const std::map<std::string, std::string>& values = {}) const;
  std::string lang() const;
  std::string lang_name() const;
  std::string release_for_ui() const;
  std::string level_name(const std::string& value) const;

  void refresh_states();
  // The art of the current disc (or of the first release whose disc is
  // known); false, with the reason in *why when given, when none loads.
  bool load_disc_art(std::string* why = nullptr);
  // Loads the art of the image `path` of release `id` and makes it the
  // shown art; false with the reason in *why (the disc reader's, or the
  // file that cannot be read) when it cannot be loaded.
  bool load_disc_art_from(const fs::path& path, const std::string& id, std::string* why);
  // Destroys every cached texture and empties the cache, and with it the
  // cut backdrop strips (whose textures it held).
  void drop_textures();

  // Drawing in launcher units (320 x 256, 4 target pixels a unit) with the
  // disc's font; kr_draw.cpp.
  sdl::Texture* texture(const Image& image);
  void text(const std::string& s, float x, float y, const char* colour, const char* align, float scale);
  int text_width(const std::string& s, float scale) const;
  std::vector<std::string> wrap(const std::string& s, int max_w, float scale) const;
  float text_block(const std::string& s, float y, const char* colour, int width, float scale);
  void frame(float x, float y, float w, float h, Color ring);
  void cover(const Image& image, float anchor);
  void backdrop(const Image& image);
  void caption(const std::string& image_name, const std::string& text_key, float y);
  void hit(float x, float y, float w, float h, std::function<void(App&)> hover, std::function<void(App&)> click);
  // Fills a unit rectangle (target pixels x 4) in one colour.
  void fill(float x, float y, float w, float h, Color c);

  // Setting changes, the game start and the main menu's update line
  // (kr_app_set.cpp, kr_play.cpp, kr_update.cpp).
  void set(const std::string& key, const std::string& value);
  void play(int slot);
  void upd_line();
  // True unless the player switched the automatic HD download off.
  bool hd_wanted() const;

  // The updater: "updater.py" of the home's "update" folder as a background
  // child; upd_tick polls it from the loop.
  bool upd_spawn(const std::string& command);
  void upd_install();
  void upd_restart();
  void upd_tick();

  // The HD-pack script as a background child (kr_hd.h): start it, or stop
  // it (politely, killed after kHdStopWaitMs) and read its progress again.
  void hd_start();
  void hd_stop();
  // The loop's once-a-second HD step: a child that has ended is judged by
  // its progress file (message, or hd_failed so it is not started again);
  // with none running, the download is started while it is wanted and the
  // pack or its cartoon part is missing.
  void hd_check();
  // Starts the event upload of this run when sharing is on (once a run);
  // events_stop waits up to kEventsStopWaitMs for it, then stops it.
  void events_start();
  void events_stop();
};

// The disc image the player picks in the open-file dialog; empty when the
// player cancels, the dialog fails, the window is asked to close or a quit
// signal reached the program. A dialog that could not open at all sets
// *failed (when given): that is no answer of the player.
fs::path pick_disc(sdl::Window* window, bool* failed = nullptr);

// Starts a script as a background child (argv, never a shell) in `cwd`,
// with no input and its output discarded; null when it cannot start.
sdl::Process* start_background(const fs::path& cwd, const std::vector<std::string>& args);

// ---- UI texts -------------------------------------------------------------------

// language code -> key -> text (UTF-8), five languages with the same keys.
extern const std::map<std::string, std::map<std::string, std::string>> kStrings;

struct Lang {
  const char* code;
  const char* name;
};
extern const Lang kLangs[5];

// The language code of the operating system's preferred locales, or "en".
std::string system_language();
// UTF-8 to code points (lenient: never reads past the end).
std::u32string utf32(const std::string& text);

namespace ingame {
// The in-game menu's own context (its Store reads the same launcher.ini).
Ctx& context();
std::string T(const std::string& key);
std::string menu_lang();
}  // namespace ingame

// ---- Releases ------------------------------------------------------------------

struct Release {
  const char* lang;
  const char* id;
  const char* boot;
  uint32_t dist_table;
};
extern const Release kReleases[5];

std::string disc_release(const fs::path& image);
std::string disc_none_message(const App& app, const fs::path& image);
void remember_disc(const Ctx& ctx, const fs::path& image, const std::string& id);
fs::path disc_cfg(const Ctx& ctx, const std::string& id);
fs::path find_disc(const Ctx& ctx, const std::string& id);
void use_release(Ctx& ctx, const std::string& id);
// The line reader of "game.toml": "section.key" -> raw value.
std::map<std::string, std::string> read_game_toml(const std::string& text);

// ---- Save states ----------------------------------------------------------------

// What the slot files of the context's game are named from: the running
// game's (running_slots), else what the release's executable started in
// the release folder with its disc will use, by start-up's own rules
// (host/launch_slots); without a disc or a game description naming an
// entry address, the entry address of entry_pc.
SaveSlotScope slot_scope(const Ctx& ctx);
// A slot file ("pst", "thumb", "hdres") by the game's own rule
// (state/slot_files); empty for a slot outside 0..11.
fs::path slot_path(const Ctx& ctx, int slot, const std::string& ext);
fs::path slot_path(const SaveSlotScope& scope, int slot, const std::string& ext);
fs::path find_up(const fs::path& start, const fs::path& rel);
std::vector<State> list_states(const Ctx& ctx);
// The game's entry address from "game.entry_pc", else 0x80013710.
uint32_t entry_pc(const Ctx& ctx);

// ---- Disc art -------------------------------------------------------------------

bool load_art(Disc& disc, const Ctx& ctx, const std::string& id, Art& art, std::string* err);
Image cut_logo(const Image& picture, int* x, int* y);
Image logo_shadow(const Image& logo);

}  // namespace kr
