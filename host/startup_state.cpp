#include "host/startup_state.h"

bool g_headless = false;
bool g_headless_opengl = false;
bool g_hidden_window = false;

const char* g_active_config_path = nullptr;

Smooth60State g_smooth_60_state;

std::string g_bezel_path;
int g_mod_controller_mode_override = -1;
std::string s_fps_base_title;

std::string s_picker_game_name = "Velkarion";

std::unordered_map<std::string, std::string> g_disc_serials;
std::unordered_map<std::string, std::string> g_disc_netplay_fps;
VelkarionV4::NetplayDiscExpect g_netplay_disc_expect;
std::string g_session_disc_fp;
std::filesystem::path g_launcher_disc_path;

std::string s_bundled_bios_rel = "bios/openbios.bin";
std::string s_bios_exe_dir;

// The default gamepad map before "input.ini" adds its sources: the buttons
// press their bit of the active-low button word; the left stick's directions
// press nothing in analog mode and act as the D-pad in digital mode; the
// right stick's directions press nothing.
PsxButtonMap controller_map[24] = {
    {0x0010, "up", {}, 0},          {0x0040, "down", {}, 0},
    {0x0080, "left", {}, 0},        {0x0020, "right", {}, 0},
    {0x4000, "cross", {}, 0},       {0x2000, "circle", {}, 0},
    {0x8000, "square", {}, 0},      {0x1000, "triangle", {}, 0},
    {0x0400, "l1", {}, 0},          {0x0800, "r1", {}, 0},
    {0x0100, "l2", {}, 0},          {0x0200, "r2", {}, 0},
    {0x0002, "l3", {}, 0},          {0x0004, "r3", {}, 0},
    {0x0008, "start", {}, 0},       {0x0001, "select", {}, 0},
    {0, "ls_up", {}, 0x0010},       {0, "ls_down", {}, 0x0040},
    {0, "ls_left", {}, 0x0080},     {0, "ls_right", {}, 0x0020},
    {0, "rs_up", {}, 0},            {0, "rs_down", {}, 0},
    {0, "rs_left", {}, 0},          {0, "rs_right", {}, 0},
};
std::unordered_map<std::string, std::array<PsxButtonMap, 24>> controller_maps_by_guid;

PlayerInput g_players[1];
