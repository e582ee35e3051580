// The netplay interface: settings from the environment, pad records, the
// player's texts, the inert answers, the BIOS agreement and the seat map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "state/netplay.h"
#include "state/netplay_bios.h"
#include "state/savestate.h"

namespace {

// One case of the environment test: the variables to set, a predicate on the resulting settings,
// and a name that is printed when the predicate fails.
struct EnvRow {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  std::function<bool(const PsxNetplayConfig&)> check;
};

}  // namespace


TEST(NetplayConfig, DefaultsThenEnvironment) {
  PsxNetplayConfig c;
  // The junk fill makes sure that defaults are really written and not just inherited from zeroed
  // memory. This includes the reserved bytes, one of which is checked below.
  std::memset(&c, 0xAB, sizeof c);
  psx_netplay_config_defaults(&c);
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.slot_count, 2);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_EQ(c.input_delay, 2);
  EXPECT_EQ(c.prediction, 4);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_STREQ(c.bind, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer, "");
  EXPECT_EQ(c.core_reserved[100], 0);

  // The rows also pin down the edges of parsing. A negative delay is taken as it is, a session id
  // may exceed the signed 32-bit range, and a long bind text is cut to 63 characters. Names match
  // in particular spellings: "ICE" selects a transport while "Ice" leaves it at 0, and "rb"
  // selects a mode while "RB" does not.
  const std::vector<EnvRow> rows = {
      {"netplay on", {{"PSX_NETPLAY", "yes"}}, [](const auto& c) { return c.enabled == 1; }},
      {"netplay 0", {{"PSX_NETPLAY", "0"}}, [](const auto& c) { return c.enabled == 0; }},
      {"numbers", {{"PSX_NET_SLOT", "1"}, {"PSX_NET_SLOTS", "4"}, {"PSX_NET_DELAY", "-3"}, {"PSX_NET_PREDICTION", "9"}},
       [](const auto& c) { return c.local_slot == 1 && c.slot_count == 4 && c.input_delay == -3 && c.prediction == 9; }},
      {"session", {{"PSX_NET_SESSION_ID", "4000000000"}}, [](const auto& c) { return c.session_id == 4000000000u; }},
      {"bind cut at 63",
       {{"PSX_NET_BIND", "0123456789012345678901234567890123456789012345678901234567890123456789"}},
       [](const auto& c) { return std::strlen(c.bind) == 63; }},
      {"peer", {{"PSX_NET_PEER", "10.0.0.2:7777"}}, [](const auto& c) { return std::string(c.peer) == "10.0.0.2:7777"; }},
      {"ice", {{"PSX_NET_TRANSPORT", "ICE"}}, [](const auto& c) { return c.transport == 1; }},
      {"lan", {{"PSX_NET_TRANSPORT", "lan"}}, [](const auto& c) { return c.transport == 2; }},
      {"Ice mixed case", {{"PSX_NET_TRANSPORT", "Ice"}}, [](const auto& c) { return c.transport == 0; }},
      {"turn", {{"PSX_NET_FORCE_TURN", "1"}}, [](const auto& c) { return c.force_turn == 1; }},
      {"rb", {{"PSX_NET_MODE", "rb"}}, [](const auto& c) { return c.mode == 1; }},
      {"RB upper", {{"PSX_NET_MODE", "RB"}}, [](const auto& c) { return c.mode == 0; }},
      {"rollback then delay-sync", {{"PSX_NET_MODE", "delay-sync"}}, [](const auto& c) { return c.mode == 0; }},
      {"memcard and spectate",
       {{"PSX_NET_GUEST_MEMCARD", "1"}, {"PSX_NET_HOST_SPECTATES", "0"}},
       [](const auto& c) { return c.guest_memcard == 1 && c.host_spectates == 0; }},
  };
  for (const EnvRow& r : rows) {
    // The variables exist for this row alone and are removed at its end, so no row sees the
    // settings of an earlier one.
    for (const auto& [k, v] : r.env) setenv(k, v, 1);
    PsxNetplayConfig cfg;
    // Defaults come first and the environment is laid over them; the other way round the defaults
    // would wipe out what the environment had set.
    psx_netplay_config_defaults(&cfg);
    psx_netplay_apply_env(&cfg);
    EXPECT_TRUE(r.check(cfg)) << r.name;
    for (const auto& [k, v] : r.env) unsetenv(k);
  }
  PsxNetplayConfig cfg;
  psx_netplay_config_defaults(&cfg);
  EXPECT_EQ(psx_netplay_start(&cfg), -1);
}

TEST(NetplayPads, Normalisation) {
  // The dead zone reaches 23 steps to either side of the centre 128: 105 and 151 become 128, while
  // 104 and 152 pass unchanged. A type that is not known falls back to 0 with all four stick bytes
  // centred. The last field goes from 0 to 1 in each row.
  const struct {
    PsxNetPad in, want;
  } rows[] = {
      {{0xFFFF, 1, 2, 3, 4, 7, 0}, {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1}},        // unknown type: digital
      {{0xFFFF, 104, 105, 151, 152, 1, 0}, {0xFFFF, 104, 128, 128, 152, 1, 1}},    // analog dead zone
      {{0xFFFF, 110, 110, 110, 110, 2, 0}, {0xFFFF, 128, 128, 128, 128, 2, 1}},    // JogCon like analog
      {{0xFFFF, 110, 110, 110, 110, 3, 0}, {0xFFFF, 128, 110, 110, 110, 3, 1}},    // NeGcon: first byte only
  };
  for (const auto& r : rows) {
    // Normalising works in place, so each row is copied first and its input stays available for
    // the failure message.
    PsxNetPad p = r.in;
    psx_netplay_normalize_pad(&p);
    EXPECT_EQ(std::memcmp(&p, &r.want, sizeof p), 0) << int(r.in.type) << " " << int(r.in.lx);
  }
}

TEST(NetplayPads, OnlyPortZeroReachesTheConsole) {
  sio_init();
  // The idle value is read from the device, so the check on port 1 compares with what was really
  // there and not with an assumed constant.
  const uint16_t idle = sio_get_pad_buttons_slot(0);
  const PsxNetPad pad{0xFFBF, 0x10, 0x20, 0x30, 0x40, 3, 1};
  psx_pad_apply_to_sio(1, &pad);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), idle);
  psx_pad_apply_to_sio(0, &pad);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBF);
  // NeGcon: the first stick byte, then the axes from bytes 3, 4 and 2.
  uint8_t sticks[4], negcon[3];
  sio_get_pad_sticks(0, sticks);
  sio_get_pad_negcon(0, negcon);
  EXPECT_EQ(sticks[0], 0x10);
  // The second stick byte is centred instead of carrying the input 0x20, which comes back as the
  // last NeGcon axis.
  EXPECT_EQ(sticks[1], 0x80);
  EXPECT_EQ(negcon[0], 0x30);
  EXPECT_EQ(negcon[1], 0x40);
  EXPECT_EQ(negcon[2], 0x20);
  CPUState a{}, b{};
  a.pc = 0x80010000u;
  a.gpr[4] = 7;
  // The registers are carried over but pc is cleared, so a digest over the result does not depend
  // on where the CPU stood.
  psx_netplay_rb_cpu_for_present_digest(&b, &a);
  EXPECT_EQ(b.pc, 0u);
  EXPECT_EQ(b.gpr[4], 7u);
}

TEST(NetplayTexts, StartFailure) {
  char out[300];
  // The rows follow the order of decisions. A build without the library gets its own text whatever
  // the code and stage say. Code -3 is then split by stage, and stage 1 again by system error: 98,
  // 13 and 10049 have sentences of their own, and others such as 5 get a general one with the
  // system's text behind the number. Text with a control character is left out. An empty host, as
  // in ":7777", is shown as 0.0.0.0. Stages and codes without a sentence of their own end in a
  // general one.
  const struct {
    int code, lib;
    const char* bind;
    int stage, err;
    const char* err_text;
    const char* want;
  } rows[] = {
      {-3, 0, "x", 1, 98, nullptr, "This build has no netplay: it was built without the netplay library."},
      {-3, 1, "192.168.1.5:9000", 1, 98, "Address in use",
       "Netplay could not open UDP port 9000 on 192.168.1.5 (system error 98). Another program or the operating system "
       "holds that port. Choose another port and start again."},
      {-3, 1, ":7777", 1, 13, nullptr,
       "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 13). The operating system does not allow this "
       "port. Choose another port and start again."},
      {-3, 1, "10.1.1.1:7777", 1, 10049, nullptr,
       "Netplay could not listen on 10.1.1.1 (system error 10049). That address is not one of this computer's "
       "addresses. Check the listen address and start again."},
      {-3, 1, "1.2.3.4:5", 1, 5, "I/O error", "Netplay could not open UDP port 5 on 1.2.3.4 (system error 5: I/O error)."},
      {-3, 1, "1.2.3.4:5", 3, 24, "bad\x01text", "Netplay could not open a network socket (system error 24)."},
      {-3, 1, "nonsense", 2, 0, nullptr, "Netplay could not start: \"nonsense\" is not an address and a port to listen on."},
      {-3, 1, "a:1", 4, 0, nullptr, "Netplay could not start: the other player's address \"peer:9\" could not be used."},
      {-3, 1, "a:1", 9, 0, nullptr, "Netplay could not start its connection on a:1."},
      {-4, 1, "a:1", 0, 0, nullptr, "Netplay could not start the online connection."},
      {-7, 1, "a:1", 0, 0, nullptr, "Netplay could not start (code -7)."},
  };
  for (const auto& r : rows) {
    // The peer text is the same in all rows and shows up in the stage 4 message alone, where the
    // other player's address is to blame.
    netplay_start_failure_text(r.code, r.lib, r.bind, "peer:9", r.stage, r.err, r.err_text, out, sizeof out);
    EXPECT_STREQ(out, r.want);
  }
  char small[8];
  // A small buffer gets a cut but terminated text: seven characters and the zero.
  netplay_start_failure_text(-4, 1, "", "", 0, 0, nullptr, small, sizeof small);
  EXPECT_STREQ(small, "Netplay");
}

TEST(NetplayTexts, ExitReasonsAndBootMismatch) {
  EXPECT_STREQ(netplay_exit_reason_text("netplay_link_stall"),
               "The match ended: could not connect to the other player in time.");
  // An unknown reason gives null and not a general sentence, so a caller needs its own fallback.
  EXPECT_EQ(netplay_exit_reason_text("netplay_other"), nullptr);
  EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
  // A first argument of 0 is never final, however much later the second one is. Otherwise the
  // limit counts as reached at exactly 100: a difference of 99 is not enough.
  EXPECT_FALSE(netplay_boot_mismatch_final(0, 5000, 100));
  EXPECT_FALSE(netplay_boot_mismatch_final(1000, 1099, 100));
  EXPECT_TRUE(netplay_boot_mismatch_final(1000, 1100, 100));
  // The difference is taken in unsigned 32-bit arithmetic: 0x60 - 0xFFFFFFF0 wraps to 0x70, which
  // is 112 and past the limit.
  EXPECT_TRUE(netplay_boot_mismatch_final(0xFFFFFFF0u, 0x60, 100));  // across the wrap
  unsetenv("PSX_NET_LOBBY_URL");
  // rfind with position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(std::string(psx_lobby_default_url()).rfind("wss://", 0), 0u);
  EXPECT_NE(std::string(psx_lobby_default_url()).find(":8765"), std::string::npos);
  setenv("PSX_NET_LOBBY_URL", "wss://example.test:1/", 1);
  // The variable is looked up at the call: the same process got the built-in address just before.
  EXPECT_STREQ(psx_lobby_default_url(), "wss://example.test:1/");
}

TEST(NetplayTraces, ConsumerNeedsExactlyOne) {
  setenv("PSX_START_CONSUMER", "11", 1);
  EXPECT_EQ(psx_start_consumer_enabled(), 0);
  // While it is off the call returns 0 and does not count, so the next test still gets 1 from its
  // first call.
  EXPECT_EQ(psx_start_consumer_offline_frame(), 0u);
}

TEST(NetplayTraces, ConsumerEdges) {
  // The value from the test before is replaced here, so the switch has to be read again and not
  // remembered from its first use.
  setenv("PSX_START_CONSUMER", "1", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
  EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
  // Start is bit 3 and reads low when held, so 0xFFF7 is pressed and 0xFFFF released. A line is
  // printed when the frame is new or the button has changed.
  psx_start_consumer_note(0, 1, 0xFFFF);  // first: "-"
  psx_start_consumer_note(0, 1, 0xFFFF);  // same frame, unchanged: nothing
  psx_start_consumer_note(0, 2, 0xFFF7);  // pressed
  psx_start_consumer_note(0, 3, 0xFFF7);  // new frame, unchanged: "-"
  psx_start_consumer_note(0, 4, 0xFFFF);  // released
  psx_start_consumer_note(2, 4, 0xFFFF);  // other slots are ignored
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("velkarion: start-consumer ON"), std::string::npos);
  EXPECT_NE(out.find("n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff"), std::string::npos) << out;
  // The edge marks are UTF-8 arrows, down for a press and up for a release.
  EXPECT_NE(out.find("n=2 mode=offline sim=2 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7"), std::string::npos) << out;
  EXPECT_NE(out.find("n=3 mode=offline sim=3 slot=0 start=1 edge=- "), std::string::npos) << out;
  EXPECT_NE(out.find("n=4 mode=offline sim=4 slot=0 start=0 edge=\xE2\x86\x91 "), std::string::npos) << out;
  // Six notes make four lines. The repeated one and the one for slot 2 are dropped without using
  // up a number, so n counts printed lines and not calls.
  EXPECT_EQ(out.find("n=5"), std::string::npos) << out;
}

TEST(NetplayInert, AnswersOfAMachineNeverInAMatch) {
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(psx_netplay_rb_active(), 0);
  EXPECT_EQ(psx_lobby_connected(), 0);
  EXPECT_EQ(psx_lobby_join(), -1);
  EXPECT_EQ(psx_netplay_local_slot(), -1);
  // Not all inert answers are zero. Where 1 means that the caller may go ahead, as in the admit
  // poll, the answer is 1, so a machine outside a match is not held up.
  EXPECT_EQ(np_sched_real_delay_enabled(), 1);
  EXPECT_EQ(psx_netplay_poll_admit(), 1);
  EXPECT_EQ(psx_netplay_input_delay(), 2);
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
  EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
  EXPECT_EQ(np_sched_wire_for_sim(12345u), 12345u);
  // Seats run from 0 to 7, so 8 and -1 are the nearest values outside on either side.
  EXPECT_EQ(psx_lobby_seat_valid(7), 1);
  EXPECT_EQ(psx_lobby_seat_valid(8), 0);
  EXPECT_EQ(psx_lobby_seat_valid(-1), 0);
  EXPECT_STREQ(psx_netplay_transport_name(), "none");
  EXPECT_STREQ(psx_lobby_game_version(), "0.5.9");
  EXPECT_STREQ(psx_lobby_display_name(), "");
  EXPECT_EQ(psx_lobby_match_caps()->matched, 0u);
  EXPECT_EQ(psx_lobby_bios_offer()->present, 0u);
  char buf[16];
  // The counters start at 9 so that the zero sum below shows they were written.
  uint32_t a = 9, b = 9;
  EXPECT_EQ(psx_netplay_diag_snapshot(buf, sizeof buf, &a, &b), 0);
  EXPECT_STREQ(buf, "off");
  EXPECT_EQ(a + b, 0u);
  // A size of 2 leaves room for one character and the terminator, so "off" becomes "o".
  psx_netplay_admit_wait_info(buf, 2, &a, &b);
  EXPECT_STREQ(buf, "o");
  // The output is filled in although the answer is 0: buttons goes from 0, which would read as
  // everything held, to 0xFFFF, nothing held.
  uint16_t buttons = 0;
  EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
  EXPECT_EQ(buttons, 0xFFFF);
  char small[8] = "keep";
  int out_a = 5;
  char text[8] = "x";
  // "openbios" needs nine bytes with its terminator. With eight the call refuses and leaves the
  // buffer as it was, instead of handing out a shortened name; with nine it succeeds.
  EXPECT_EQ(psx_lobby_settle_session_bios(small, 8, &out_a, text, sizeof text), -1);
  EXPECT_STREQ(small, "keep");
  EXPECT_EQ(psx_lobby_settle_session_bios(buf, 9, &out_a, text, sizeof text), 0);
  EXPECT_STREQ(buf, "openbios");
  EXPECT_EQ(out_a, 0);
  EXPECT_STREQ(text, "");
  char reason[64];
  EXPECT_EQ(psx_lobby_replay_room(nullptr, reason, sizeof reason), -1);
  EXPECT_STREQ(reason, "this build has no lobby client");
  const char* why = nullptr;
  EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, &why), 1);
  EXPECT_STREQ(why, "stub");
  // Both calls must be harmless with no session and no lobby connection.
  psx_netplay_shutdown();
  psx_lobby_pump();
  // Save states never see netplay: a request is not refused for it.
  savestate_configure("", 1, 2, "", 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_save(0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("netplay"), std::string::npos);
}

TEST(NetplayBios, Agreement) {
  // Positions matter in these initialisers: the second value is has_openbios, the third is 0 for a
  // player without a dump, and the fifth is the CRC of the dump.
  const NetplayBiosPlayer both_1001{1, 1, 1, 0, 0x37157331u, 0};
  NetplayBiosPlayer p[2] = {both_1001, both_1001};
  NetplayBiosAgreement r = netplay_bios_settle(p, 2);
  // Kind 1 is agreement on a dump, with its CRC in the result, 0 is OpenBIOS and 2 is a refusal.
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.crc, 0x37157331u);
  // With equal dumps a single vote for OpenBIOS is enough to switch to it. The vote for the dump
  // added next makes it one against one, and the dump wins again.
  p[0].votes_openbios = 1;
  EXPECT_EQ(netplay_bios_settle(p, 2).kind, 0);
  p[1].votes_dump = 1;
  EXPECT_EQ(netplay_bios_settle(p, 2).kind, 1);
  // Different dumps where one lacks OpenBIOS.
  NetplayBiosPlayer d[2] = {{1, 1, 1, 0, 0x37157331u, 0}, {1, 0, 1, 0, 0xFF3EEB8Cu, 0}};
  r = netplay_bios_settle(d, 2);
  EXPECT_EQ(r.kind, 2);
  // first and second are indices into the player list. They name the two players whose dumps
  // differ, and the refusal text is built from them.
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.second, 1);
  char text[200];
  netplay_bios_describe_refusal(&r, d, 2, text, sizeof text);
  EXPECT_STREQ(text, "Players use different BIOS images (SCPH-1001 and SCPH-5500), and not everyone has OpenBIOS. "
                     "Use the same BIOS dump.");
  // One player with neither a dump nor OpenBIOS.
  NetplayBiosPlayer e[2] = {{1, 1, 1, 0, 0x37157331u, 0}, {1, 0, 0, 0, 0, 0}};
  r = netplay_bios_settle(e, 2);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.first, 1);
  // Here one player alone is the cause, so second is -1 and the text names no BIOS models.
  EXPECT_EQ(r.second, -1);
  netplay_bios_describe_refusal(&r, e, 2, text, sizeof text);
  EXPECT_STREQ(text, "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
  // Different dumps, everyone with OpenBIOS: OpenBIOS.
  d[1].has_openbios = 1;
  EXPECT_EQ(netplay_bios_settle(d, 2).kind, 0);
  // With no list or no players there is nothing to disagree about, and the result is OpenBIOS.
  EXPECT_EQ(netplay_bios_settle(nullptr, 2).kind, 0);
  EXPECT_EQ(netplay_bios_settle(d, 0).kind, 0);
  // text still holds the last refusal, so the check shows that a result other than a refusal
  // empties the buffer.
  r.kind = 0;
  netplay_bios_describe_refusal(&r, d, 2, text, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST(NetplayBios, CrcTexts) {
  // White space around the text is ignored and either case is accepted, but there must be exactly
  // eight hex digits with no prefix and nothing after them. Everything else gives 0, which thus
  // stands for no CRC.
  const struct {
    const char* text;
    uint32_t want;
  } rows[] = {{"  37157331\n", 0x37157331u}, {"\tff3eEB8c \r\n", 0xFF3EEB8Cu}, {"0x37157331", 0},
              {"3715733", 0},               {"371573311", 0},             {"", 0},
              {"3715733g", 0},              {"37157331 x", 0}};
  for (const auto& r : rows) EXPECT_EQ(netplay_bios_parse_crc(r.text), r.want) << r.text;
  EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);
  char buf[32];
  netplay_bios_format_crc(0x0000ABCDu, buf, sizeof buf);
  EXPECT_STREQ(buf, "0000abcd");
  // Zero is formatted as an empty text and not as eight zeros, which matches the parser's use of 0
  // for no CRC.
  netplay_bios_format_crc(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  netplay_bios_describe_crc(0xD786F0B9u, buf, sizeof buf);
  EXPECT_STREQ(buf, "SCPH-5552");
  netplay_bios_describe_crc(0x12345678u, buf, sizeof buf);
  EXPECT_STREQ(buf, "BIOS 12345678");
  EXPECT_STREQ(netplay_bios_token(0), "openbios");
  EXPECT_STREQ(netplay_bios_token(1), "scph1001");
  EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayBios, TransportChoice) {
  // Several rows differ in a single argument to show what it decides. The first and third differ
  // in the last one, and the result goes from 2 to -1. The last two differ there as well, and 1
  // becomes 0. The first and second differ in the first argument: 0 leads to 2, but 2 leads to -1.
  const struct {
    int t, f, a, b, c, g, d, want;
  } rows[] = {{0, 1, 0, 0, 0, 0, 1, 2},  {2, 1, 0, 0, 0, 0, 1, -1}, {0, 1, 0, 0, 0, 0, 0, -1},
              {0, 0, 1, 0, 0, 0, 1, 0},  {2, 0, 0, 1, 0, 0, 1, 0},  {1, 0, 0, 1, 0, 1, 1, 0},
              {1, 0, 0, 0, 1, 0, 1, -1}, {1, 0, 0, 0, 0, 0, 1, 1},  {1, 0, 0, 0, 0, 0, 0, 0}};
  for (const auto& r : rows) EXPECT_EQ(psx_transport_decide(r.t, r.f, r.a, r.b, r.c, r.g, r.d), r.want);
}

TEST(NetplayBios, SeatMap) {
  int slots[8], err = -1;
  const int s01[] = {0, 1};
  // Without ids a slot is the seat plus the fourth argument: seats 0 and 1 with base 1 give slots
  // 1 and 2. With a count of 3, slot 0 is the hub's and these two are the ones to fill.
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, s01, 2, slots, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(slots[0], 1);
  EXPECT_EQ(slots[1], 2);
  const int s00[] = {0, 0};
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, s00, 2, slots, &err), -1);
  EXPECT_EQ(err, 3);
  // One seat for a count of 3 leaves slot 2 without an owner, which has an error of its own.
  const int s0[] = {0};
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, s0, 1, slots, &err), -1);
  EXPECT_EQ(err, 4);
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 0, s01, 2, slots, &err), -1);  // seat 0 + 0 is the hub's slot
  EXPECT_EQ(err, 2);
  // The count is 2 here so that one seat is the right number, and the error comes from the seat
  // itself: -1 + 1 lands on slot 0.
  const int neg[] = {-1};
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 1, neg, 1, slots, &err), -1);
  EXPECT_EQ(err, 2);
  // A count of 1 is the hub alone, with no slot left to map.
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 1, 1, s0, 1, slots, &err), -1);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 3, 0, s01, 2, slots, &err), -1);  // by id without ids
  EXPECT_EQ(err, 1);
  // By id, a slot is the position of the seat's value in this table: 71 stands at index 2 and 70
  // at index 1, so the slots come out in the order of the seats and not of the table.
  const uint32_t ids[] = {0, 70, 71};
  const int by_id[] = {71, 70};
  EXPECT_EQ(psx_ice_hub_map_seats(ids, 1, 3, 0, by_id, 2, slots, &err), 0);
  EXPECT_EQ(slots[0], 2);
  EXPECT_EQ(slots[1], 1);
  // The number of seats is right and 70 is found, so the failure comes from 99, which is not in
  // the table.
  const int unknown[] = {70, 99};
  EXPECT_EQ(psx_ice_hub_map_seats(ids, 1, 3, 0, unknown, 2, slots, &err), -1);
  EXPECT_EQ(err, 2);
  EXPECT_STREQ(psx_ice_hub_map_error_text(3), "two connections for one seat");
  EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
}
