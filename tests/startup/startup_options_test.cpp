// The command line and the start-up environment rules.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/startup_options.h"
#include "tests/support/disc_builder.h"

namespace {

// An environment made of a table; unset names give null.
EnvLookup table_env(std::map<std::string, std::string> vars) {
  // The map moves into the callable, so the table lives as long as the callable does, and the
  // pointer it hands out points into that map. Looking up with find adds no entry, which keeps an
  // unset name (null) apart from a name set to "" (a valid pointer to an empty string). Several
  // tests below depend on that difference.
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// Default environment of parse, so a PSX_ variable set in the shell that runs the tests cannot
// change a result.
const EnvLookup kNoEnv = table_env({});

// Runs the parser on a list that leaves out the program name. The name is put in front because the
// parser skips argv[0]: parse({"a.bin"}) passes two entries and yields a.bin as the BIOS, with no
// warning about a second positional.
StartupOptions parse(std::vector<std::string> args, const EnvLookup& env = kNoEnv) {
  args.insert(args.begin(), "velkarion");
  std::vector<const char*> argv;
  // These pointers lead into the strings of args, so args must not change after this loop. They
  // die when parse returns, so the options record has to hold its own copies of the text. No null
  // entry follows the last argument, so the count is the parser's sole bound.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return startup_options_parse(static_cast<int>(argv.size()), argv.data(), env);
}

// The record in one line, for tables.
std::string summary(const StartupOptions& o) {
  // The BIOS path is printed even when it is the default; " given" tells a chosen path from the
  // default one.
  std::string s = "bios=" + o.bios + (o.bios_given ? " given" : "");
  if (o.has_game) s += " game=" + o.game;
  if (o.has_disc) s += " disc=" + o.disc;
  if (o.has_memcard_dir) s += " memcard=" + o.memcard_dir;
  // Compared with -1, not with 0, because 0 is a real choice: "--renderer software" must show as
  // renderer=0.
  if (o.renderer_override != -1) s += " renderer=" + std::to_string(o.renderer_override);
  if (o.has_window_title) s += " title=" + o.window_title;
  if (o.no_launcher) s += " no-launcher";
  if (o.headless) s += " headless";
  if (o.headless_opengl) s += " headless-opengl";
  if (o.hidden_window) s += " hidden";
  const NetplayOptions& n = o.netplay;
  if (n.enabled) s += " netplay";
  // The has_ flags decide what is printed, not the values, so a slot that was given but parsed as
  // 0 still appears as slot=0.
  if (n.has_slot) s += " slot=" + std::to_string(n.slot);
  if (n.has_input_player) s += " player=" + std::to_string(n.input_player);
  if (n.has_delay) s += " delay=" + std::to_string(n.delay);
  if (n.has_session_id) s += " session=" + std::to_string(n.session_id);
  if (n.has_bind) s += " bind=" + n.bind;
  if (n.has_peer) s += " peer=" + n.peer;
  // Warnings come last and in stored order, brackets around each, so a missing, extra or reordered
  // one changes the line.
  for (const std::string& w : o.warnings) s += " warn[" + w + "]";
  return s;
}

// Builds the full expected text, including the final newline, which therefore sits inside the
// brackets of a warn[...] entry.
std::string positional_warning(const std::string& arg) {
  return "velkarion: ignoring unexpected positional argument after BIOS selection: " + arg + "\n";
}

TEST(StartupOptions, EveryOptionAndItsMissingValue) {
  // Each row is parsed from scratch, and the wanted text follows the fixed order of summary, not
  // the order of the arguments. Some rows pin side effects: --headless-opengl sets three flags,
  // and a --net- option with a value enables netplay without --netplay, while a bare --net-peer
  // does not. Numbers do not fail: "two" becomes slot 0 and 99999999999 stops at 4294967295. A
  // --bios after a positional path replaces it without a warning; a positional path after --bios
  // is warned about.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "bios=bios/OpenBIOS.BIN"},
      {{"--bios", "scph.bin"}, "bios=scph.bin given"},
      {{"--bios"}, "bios=bios/OpenBIOS.BIN"},  // last argument: ignored
      {{"--game", "g.toml", "--disc", "d.cue", "--memcard-dir", "cards"},
       "bios=bios/OpenBIOS.BIN game=g.toml disc=d.cue memcard=cards"},
      {{"--renderer", "software"}, "bios=bios/OpenBIOS.BIN renderer=0"},
      {{"--renderer", "opengl"}, "bios=bios/OpenBIOS.BIN renderer=1"},
      {{"--renderer", "vulkan", "--renderer", "gl"}, "bios=bios/OpenBIOS.BIN renderer=2"},
      {{"--renderer"}, "bios=bios/OpenBIOS.BIN"},
      {{"--window-title", "My Game"}, "bios=bios/OpenBIOS.BIN title=My Game"},
      {{"--debug-port", "4370"}, "bios=bios/OpenBIOS.BIN"},
      {{"--netplay-query", "lobby"}, "bios=bios/OpenBIOS.BIN"},
      {{"--launcher"}, "bios=bios/OpenBIOS.BIN"},
      {{"--no-launcher"}, "bios=bios/OpenBIOS.BIN no-launcher"},
      {{"--headless"}, "bios=bios/OpenBIOS.BIN no-launcher headless"},
      {{"--headless-opengl"}, "bios=bios/OpenBIOS.BIN no-launcher headless headless-opengl"},
      {{"--hidden-window"}, "bios=bios/OpenBIOS.BIN no-launcher hidden"},
      {{"--netplay"}, "bios=bios/OpenBIOS.BIN netplay"},
      {{"--net-slot", "1", "--net-input-player", "2", "--net-delay", "3", "--net-session-id", "4000000000"},
       "bios=bios/OpenBIOS.BIN netplay slot=1 player=2 delay=3 session=4000000000"},
      {{"--net-slot", "two"}, "bios=bios/OpenBIOS.BIN netplay slot=0"},
      {{"--net-session-id", "99999999999"}, "bios=bios/OpenBIOS.BIN netplay session=4294967295"},
      {{"--net-bind", "0.0.0.0:9", "--net-peer", "10.0.0.2:9"},
       "bios=bios/OpenBIOS.BIN netplay bind=0.0.0.0:9 peer=10.0.0.2:9"},
      {{"--net-peer"}, "bios=bios/OpenBIOS.BIN"},
      // Positional arguments.
      {{"a.bin"}, "bios=a.bin given"},
      {{"a.bin", "b.bin"}, "bios=a.bin given warn[" + positional_warning("b.bin") + "]"},
      {{"--bios", "a.bin", "b.bin"}, "bios=a.bin given warn[" + positional_warning("b.bin") + "]"},
      {{"b.bin", "--bios", "a.bin"}, "bios=a.bin given"},
      // Unknown options are ignored; their value is parsed on its own.
      {{"-x", "--fullscreen", "c.bin"}, "bios=c.bin given"},
      // A value never begins with "--": the option counts as missing its
      // value and the "--" argument is parsed as itself.
      {{"--disc", "--headless"}, "bios=bios/OpenBIOS.BIN no-launcher headless"},
      {{"--bios", "--disc", "d.cue"}, "bios=bios/OpenBIOS.BIN disc=d.cue"},
      {{"--window-title", "--no-launcher"}, "bios=bios/OpenBIOS.BIN no-launcher"},
      {{"--net-bind", "--netplay"}, "bios=bios/OpenBIOS.BIN netplay"},
      // A value beginning with a single '-' is a value.
      {{"--net-delay", "-1"}, "bios=bios/OpenBIOS.BIN netplay delay=-1"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Several rows want the same text, so the arguments are what identifies a failing row.
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(summary(parse(c.args)), c.want) << "args: " << joined;
  }
}

TEST(StartupOptions, NetAddressesAreCutTo63Characters) {
  const std::string longest(100, 'a');
  // 100 characters go in and 63 must come out, already in the parsed record and not just after the
  // copy into the config below.
  const StartupOptions o = parse({"--net-bind", longest, "--net-peer", longest});
  EXPECT_EQ(o.netplay.bind, std::string(63, 'a'));
  EXPECT_EQ(o.netplay.peer, std::string(63, 'a'));

  PsxNetplayConfig config;
  // The defaults go in first because startup_options_apply_netplay writes just what the options
  // name and leaves the rest as it found it.
  psx_netplay_config_defaults(&config);
  startup_options_apply_netplay(o, &config);
  EXPECT_EQ(config.enabled, 1);
  // Building a std::string from the field reads up to its terminating zero, so this also checks
  // that the cut text is terminated right after 63 characters.
  EXPECT_EQ(std::string(config.bind), std::string(63, 'a'));
  EXPECT_EQ(std::string(config.peer), std::string(63, 'a'));
}

TEST(StartupOptions, NetplayOptionsOverrideOnlyWhatTheyName) {
  PsxNetplayConfig config;
  psx_netplay_config_defaults(&config);
  // Snapshot taken before the options are applied; the later checks compare with it instead of
  // with literals, so the defaults can change without breaking this test.
  const PsxNetplayConfig defaults = config;
  startup_options_apply_netplay(parse({"a.bin"}), &config);
  // With no netplay option, the whole struct must stay as it was. Comparing bytes also covers
  // fields that this test does not name.
  EXPECT_EQ(std::memcmp(&config, &defaults, sizeof config), 0);

  // Works on the same config, which the check above has just shown to equal the defaults. Three
  // fields are named here; bind, input_delay and input_player must keep their default values.
  startup_options_apply_netplay(parse({"--net-slot", "1", "--net-session-id", "7", "--net-peer", "p:1"}), &config);
  EXPECT_EQ(config.enabled, 1);
  EXPECT_EQ(config.local_slot, 1);
  EXPECT_EQ(config.session_id, 7u);
  EXPECT_STREQ(config.peer, "p:1");
  EXPECT_STREQ(config.bind, defaults.bind);
  EXPECT_EQ(config.input_delay, defaults.input_delay);
  EXPECT_EQ(config.input_player, defaults.input_player);
}

// Paths that shell quoting split are joined back only when the joined file
// exists.
TEST(StartupOptions, SplitPathsAreJoinedWhenTheFileExists) {
  disc_builder::TempDir dir;
  // Ends in a slash so that base + "Disc" is the first piece of a path the shell would have split
  // at its spaces.
  const std::string base = dir.path().string() + "/";
  // Each stream is a temporary that closes at the end of its statement, so the file exists before
  // the parser looks for it. "Disc", "A" and "A B" are deliberately not created: the parser has to
  // look past a join that does not exist.
  std::ofstream(base + "Disc One.cue") << "x";
  std::ofstream(base + "Only") << "x";
  std::ofstream(base + "A B C.cue") << "x";

  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Pieces are joined with one space. For "A", "B", "C.cue" the join "A B" is missing but "A B
  // C.cue" exists, so all three are consumed. When no join exists the option keeps its first
  // piece, and the next argument is parsed by the ordinary positional rule, which is how One.cue
  // becomes the BIOS.
  const Case cases[] = {
      {{"--disc", base + "Disc", "One.cue"}, "bios=bios/OpenBIOS.BIN disc=" + base + "Disc One.cue"},
      // Only the first part exists: the rest is a positional argument.
      {{"--disc", base + "Only", "One.cue"}, "bios=One.cue given disc=" + base + "Only"},
      // Nothing exists: the next argument alone, unchanged.
      {{"--disc", base + "Missing", "Two.cue"}, "bios=Two.cue given disc=" + base + "Missing"},
      // The longest existing join wins, over a missing middle.
      {{"--bios", base + "A", "B", "C.cue"}, "bios=" + base + "A B C.cue given"},
      // A "--" argument ends the join and is parsed as itself.
      {{"--disc", base + "Disc", "--headless", "One.cue"},
       "bios=One.cue given disc=" + base + "Disc no-launcher headless"},
      {{"--game", base + "Disc", "One.cue", "--memcard-dir", base + "A", "B", "C.cue"},
       "bios=bios/OpenBIOS.BIN game=" + base + "Disc One.cue memcard=" + base + "A B C.cue"},
  };
  // args[1] is the first piece of the path and serves as the row's label, so a row needs at least
  // two arguments.
  for (const Case& c : cases) EXPECT_EQ(summary(parse(c.args)), c.want) << c.args[1];

  // take_path_argument leaves the index on the last argument consumed.
  const std::string disc = base + "Disc";
  // The index goes in pointing at the option itself, 1, and comes out at 3, the position of
  // "One.cue". "Disc One.cue tail" does not exist, so "tail" is left for the caller, whose next
  // step is to index 4.
  const char* argv[] = {"velkarion", "--disc", disc.c_str(), "One.cue", "tail"};
  int index = 1;
  EXPECT_EQ(take_path_argument(5, argv, &index), base + "Disc One.cue");
  EXPECT_EQ(index, 3);
}

TEST(StartupOptions, AuditModeTakesThePathsUpToTheNextOption) {
  // "--x" ends the list although it is no known option, so mods/c is not collected. The
  // --no-launcher in front shows that options before the audit switch are dropped as well.
  StartupOptions o = parse({"--no-launcher", "--audit-mod-plugins", "mods/a", "mods/b", "--x", "mods/c"});
  EXPECT_TRUE(o.audit_mod_plugins);
  EXPECT_EQ(o.audit_manifests, (std::vector<std::string>{"mods/a", "mods/b"}));
  EXPECT_FALSE(o.no_launcher);  // nothing else is parsed in audit mode

  // Without paths it is still audit mode, with an empty list, so callers must test the flag and
  // not the list.
  o = parse({"--audit-mod-plugins"});
  EXPECT_TRUE(o.audit_mod_plugins);
  EXPECT_TRUE(o.audit_manifests.empty());
  // The switch has to match in full; a shortened form does not count.
  EXPECT_FALSE(parse({"--audit"}).audit_mod_plugins);
}

TEST(StartupEnvironment, HeadlessVariableOnlyTurnsHeadlessOn) {
  // The first character decides: "00" is off like "0", and "yes" is on like "1".
  const struct {
    const char* value;  // null: unset
    bool headless;
  } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"yes", true}, {"1", true}, {"00", false}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    // The name is left out of the table for the null row, so the lookup returns null there and an
    // empty string in the "" row.
    if (c.value != nullptr) vars["PSX_HEADLESS"] = c.value;
    const StartupOptions o = parse({}, table_env(vars));
    EXPECT_EQ(o.headless, c.headless) << (c.value ? c.value : "(unset)");
    // The variable sets headless alone, whereas --headless also sets no_launcher. The launcher
    // therefore has to be held back for headless separately, which the last check of this loop
    // covers.
    EXPECT_FALSE(o.no_launcher);
    // Whatever it says, it never turns a "--headless" off.
    EXPECT_TRUE(parse({"--headless"}, table_env(vars)).headless);
    // With a launcher registered, the launcher runs unless headless.
    EXPECT_EQ(startup_launcher_wanted(o, true, table_env(vars)), !c.headless);
  }
}

TEST(StartupEnvironment, LauncherRunsOnlyWhenNothingForbidsIt) {
  const StartupOptions plain = parse({});
  // The second argument says whether a launcher is registered; without one the answer is no, even
  // with nothing against it.
  EXPECT_FALSE(startup_launcher_wanted(plain, false, kNoEnv));
  EXPECT_TRUE(startup_launcher_wanted(plain, true, kNoEnv));
  EXPECT_FALSE(startup_launcher_wanted(parse({"--no-launcher"}), true, kNoEnv));
  EXPECT_FALSE(startup_launcher_wanted(parse({"--hidden-window"}), true, kNoEnv));
  // The options are plain here, so the variable alone decides. It follows the same rule as the
  // other switches: "1" forbids the launcher, while "0" and an empty value do not.
  EXPECT_FALSE(startup_launcher_wanted(plain, true, table_env({{"PSX_NO_LAUNCHER", "1"}})));
  EXPECT_TRUE(startup_launcher_wanted(plain, true, table_env({{"PSX_NO_LAUNCHER", "0"}})));
  EXPECT_TRUE(startup_launcher_wanted(plain, true, table_env({{"PSX_NO_LAUNCHER", ""}})));
}

TEST(StartupEnvironment, NumbersAndTheBooleanRule) {
  const struct {
    const char* value;
    // The fallback 77 is used for an unset or empty value, but not for bad text: "abc" gives 0.
    // The prefix picks the base, so "0x1F" is 31 and "010" is octal 8. A value beyond 32 bits
    // stops at the maximum instead of losing its high bits: 0x1FFFFFFFF gives 0xFFFFFFFF.
    uint32_t want;
  } u32_cases[] = {{nullptr, 77u}, {"", 77u},        {"12", 12u},       {"0x1F", 31u},
                   {"010", 8u},    {"abc", 0u},      {"0x1FFFFFFFF", 0xFFFFFFFFu}, {"4294967295", 0xFFFFFFFFu}};
  for (const auto& c : u32_cases) {
    std::map<std::string, std::string> vars;
    if (c.value != nullptr) vars["PSX_PARITY_TCB"] = c.value;
    EXPECT_EQ(env_u32_or("PSX_PARITY_TCB", 77u, table_env(vars)), c.want) << (c.value ? c.value : "(unset)");
  }

  EXPECT_FALSE(env_flag_on(nullptr));
  EXPECT_FALSE(env_flag_on(""));
  EXPECT_FALSE(env_flag_on("0"));
  EXPECT_FALSE(env_flag_on("0yes"));
  EXPECT_TRUE(env_flag_on("1"));
  EXPECT_TRUE(env_flag_on("no"));  // only a leading '0' means off
  // env_flag takes a lookup and a name, and reports an unset name as -1, so a caller can tell "not
  // said" from "off".
  EXPECT_EQ(env_flag(kNoEnv, "PSX_X"), -1);

  // Reading stops at the first character that is not a digit, so "42abc" is 42 and "abc" is 0.
  // Signed values stop at the limits of int32.
  EXPECT_EQ(startup_decimal_int("42abc"), 42);
  EXPECT_EQ(startup_decimal_int("abc"), 0);
  EXPECT_EQ(startup_decimal_int("-7"), -7);
  EXPECT_EQ(startup_decimal_int("99999999999999999999"), INT32_MAX);
  EXPECT_EQ(startup_decimal_int("-99999999999999999999"), INT32_MIN);
  // The unsigned reader does not reject a minus sign: -1 wraps to 4294967295.
  EXPECT_EQ(startup_decimal_u32("-1"), 0xFFFFFFFFu);
}

}  // namespace
