/*
 * Drives an emulated PlayStation serial port through its registers and checks what controllers and
 * memory cards answer, when interrupts arrive, and how state survives a snapshot. Time moves when
 * a test advances it, so cycle counts can be checked exactly. The fixtures reset the port before a
 * test, collect interrupts in a shared vector, and offer helpers that select a device, exchange
 * bytes and deselect it. Card tests add a temporary card image on disk, so the wire answers can be
 * compared with the file contents. Pad modes, locks and rumble maps outlast a deselect, so the
 * order of transfers within a test matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "devices/memcard.h"
#include "devices/sio.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kData = 0x1F801040, kStat = 0x1F801044, kMode = 0x1F801048, kCtrl = 0x1F80104A,
                   kBaud = 0x1F80104E;

struct Irq {
  uint32_t line, detail;
};
// Global because the sink is a plain function pointer and has no object to write into. SetUp
// clears it, so a size checked in a test counts that test's interrupts alone.
std::vector<Irq> g_irqs;
void sink(uint32_t line, uint32_t detail) { g_irqs.push_back({line, detail}); }

struct Answer {
  uint8_t rx;
  bool ack;
};

// Base state for the tests: port reset, interrupts captured, a controller in slot 0. The helpers
// build on each other: exchange() handles one byte, run() a sequence on an already selected port,
// and transfer() adds select and deselect around it.
class SioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_irqs.clear();
    sio_set_irq_sink_for_tests(sink);
    sio_init();
    sio_set_pad_connected(0, 1);
  }
  // The sink must go, or later code in this process would keep adding to g_irqs.
  void TearDown() override { sio_set_irq_sink_for_tests(nullptr); }

  // One byte as a BIOS exchanges it: transmit, wait for the shift, read the
  // answer, wait for the acknowledge and clear the interrupt.
  Answer exchange(uint8_t byte) {
    // Taken before the write, so an interrupt raised during either of the two advances counts as
    // this byte's acknowledge.
    size_t before = g_irqs.size();
    sio_write(kData, byte);
    // 1088 cycles complete the shift and 170 more reach the acknowledge. Reading between the two
    // steps picks up the answer before the interrupt is due.
    sio_advance(1088);
    uint8_t rx = static_cast<uint8_t>(sio_read(kData));
    sio_advance(170);
    // An acknowledge is noticed through its interrupt, so this reports false whenever control bit
    // 0x1000 is clear, even if the device did acknowledge.
    bool ack = g_irqs.size() > before;
    // Bit 0x10 is added to the current control value. Writing 0x10 alone would drop the select and
    // enable bits and end the transfer.
    if (ack) sio_write(kCtrl, sio_peek_ctrl() | 0x10);
    return {rx, ack};
  }
  std::vector<Answer> run(const std::vector<uint8_t>& bytes) {
    std::vector<Answer> out;
    for (uint8_t b : bytes) out.push_back(exchange(b));
    return out;
  }
  std::vector<uint8_t> rx_of(const std::vector<Answer>& a) {
    std::vector<uint8_t> r;
    for (auto& x : a) r.push_back(x.rx);
    return r;
  }
  std::vector<bool> ack_of(const std::vector<Answer>& a) {
    std::vector<bool> r;
    for (auto& x : a) r.push_back(x.ack);
    return r;
  }
  // A whole select / exchange / deselect on port 1 or 2.
  std::vector<Answer> transfer(const std::vector<uint8_t>& bytes, int port = 0) {
    // 0x1003 combines transmit enable (0x0001), select (0x0002) and acknowledge interrupt enable
    // (0x1000); 0x2000 switches to the second port.
    sio_write(kCtrl, 0x1003 | (port ? 0x2000 : 0));
    auto a = run(bytes);
    // Dropping select ends whatever exchange is still open, so the next transfer starts with a
    // fresh address byte even when this one was cut short.
    sio_write(kCtrl, 0);
    return a;
  }
};

TEST_F(SioTest, ByteAnswersAfterShiftAndInterruptsAfterAcknowledge) {
  sio_write(kCtrl, 0x1003);
  sio_write(kData, 0x01);
  // The result is the distance to the next event, not to the interrupt itself: 1088 while
  // shifting, then 170 until the acknowledge. The mask is by interrupt line, 0x80 being 1 << 7,
  // and a mask without that bit yields 0xFFFFFFFF for "nothing due".
  EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
  EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
  EXPECT_EQ(sio_peek_stat() & 0x0005, 0u);  // shifting
  sio_advance(1087);
  EXPECT_EQ(sio_peek_stat() & 0x0002, 0u);
  sio_advance(1);
  // Both transmit bits (0x0001, 0x0004) and the received-byte bit (0x0002) rise in the same cycle.
  // The peek functions are used so that looking does not consume the byte.
  EXPECT_EQ(sio_peek_stat() & 0x0007, 0x0007);
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);
  sio_advance(169);
  EXPECT_TRUE(g_irqs.empty());
  sio_advance(1);
  ASSERT_EQ(g_irqs.size(), 1u);
  EXPECT_EQ(g_irqs[0].line, 7u);
  EXPECT_EQ(g_irqs[0].detail, 0u);
  // 0x0200 is the latched interrupt and 0x0080 the acknowledge level. With both events delivered
  // nothing is pending, so the timing flag falls back to 0.
  EXPECT_EQ(sio_peek_stat() & 0x0280, 0x0280);
  EXPECT_EQ(g_sio_timing_active, 0);
  EXPECT_EQ(sio_cycles_to_irq(0xFFFF), 0xFFFFFFFFu);
  sio_write(kCtrl, 0x1013);  // acknowledge clears the bits
  EXPECT_EQ(sio_peek_stat() & 0x0280, 0);

  // A single advance across both events fires both in order.
  sio_write(kData, 0x42);
  // 5000 exceeds 1088 + 170 = 1258, so the completion and the acknowledge both fall inside one
  // step.
  sio_advance(5000);
  EXPECT_EQ(g_irqs.size(), 2u);
  EXPECT_EQ(sio_peek_rx_data(), 0x41);
}

TEST_F(SioTest, AcknowledgeWithoutEnableIsVisibleForTwoReads) {
  sio_write(kCtrl, 0x0003);
  sio_write(kData, 0x01);
  sio_advance(1088 + 170);
  EXPECT_TRUE(g_irqs.empty());
  // Reading the status register has a side effect here: the acknowledge level survives two reads
  // and is gone on the third. The number and order of these reads is therefore the test itself,
  // and an extra read would change the result.
  EXPECT_TRUE(sio_read(kStat) & 0x80);
  EXPECT_TRUE(sio_read(kStat) & 0x80);
  EXPECT_FALSE(sio_read(kStat) & 0x80);
  EXPECT_FALSE(sio_read(kStat) & 0x200);
  // The enable is also honoured when set only by the time of the acknowledge.
  sio_write(kData, 0x42);
  sio_advance(1088);
  // Select stays set in the new value, so the exchange goes on and only the interrupt enable
  // changes between completion and acknowledge.
  sio_write(kCtrl, 0x1003);
  sio_advance(170);
  EXPECT_EQ(g_irqs.size(), 1u);
}

TEST_F(SioTest, SecondByteWaitsInBufferAndThirdIsDropped) {
  sio_write(kCtrl, 0x1003);
  // The first byte goes straight to the shifter, the second takes the single buffer place, and the
  // third finds both occupied.
  sio_write(kData, 0x01);
  sio_write(kData, 0x42);
  sio_write(kData, 0x00);
  uint64_t pace[16];
  sio_get_pace_state(pace);
  EXPECT_EQ(pace[9], 1u);   // buffered
  EXPECT_EQ(pace[10], 1u);  // dropped
  sio_advance(1088);
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);  // acknowledge before the next completion
  // The buffered byte starts shifting the moment the first completes, so it finishes at 2 * 1088 =
  // 2176 cycles. The first acknowledge, at 1258, is passed on the way.
  sio_advance(1088);
  EXPECT_EQ(sio_peek_rx_data(), 0x41);
  EXPECT_EQ(g_sio_timing_active, 1);  // second acknowledge still due
  sio_advance(170);
  EXPECT_EQ(g_irqs.size(), 2u);
  EXPECT_EQ(g_sio_timing_active, 0);
  // Dropped writes are counted too: three writes, though two bytes were exchanged.
  EXPECT_EQ(sio_get_tx_writes(), 3);
}

TEST_F(SioTest, RegistersResetAndGating) {
  sio_write(kMode, 0x000D);
  sio_write(kBaud, 0x0088);
  EXPECT_EQ(sio_read(kMode), 0x000Du);
  EXPECT_EQ(sio_read(kBaud), 0x0088u);
  sio_write(kData, 0x01);  // transmit enable clear: dropped
  EXPECT_EQ(sio_get_tx_gated(), 1);
  EXPECT_EQ(g_sio_timing_active, 0);
  sio_write(kCtrl, 0x1003);
  sio_write(kData, 0x01);
  // Bit 0x0040 resets the port while a byte is still in the shifter. The registers return to their
  // initial values and the byte is abandoned, which the later advance of 5000 cycles confirms by
  // raising nothing.
  sio_write(kCtrl, 0x0040);
  EXPECT_EQ(sio_read(kStat), 0x0005u);
  EXPECT_EQ(sio_read(kMode), 0u);
  EXPECT_EQ(sio_read(kCtrl), 0u);
  EXPECT_EQ(sio_read(kBaud), 0u);
  EXPECT_EQ(g_sio_timing_active, 0);
  sio_advance(5000);
  EXPECT_TRUE(g_irqs.empty());
  EXPECT_EQ(sio_read(0x1F801050), 0u);
}

// Controller exchanges: each case sets the pad up, sends the bytes and
// checks every received byte and acknowledge.
struct PadCase {
  // Doubles as a switch: a name containing "port 2" sends the exchange to the second port, so
  // renaming a case can change what it tests.
  const char* name;
  // Runs after the port is reset and slot 0 is connected, so it can override either of those.
  void (*setup)();
  std::vector<uint8_t> sent;
  std::vector<uint8_t> received;
  std::vector<bool> acks;
};

// Buttons go out low byte first, so 0xBEEF is received as 0xEF, 0xBE.
void digital() { sio_set_pad_state_slot(0, 0xBEEF); }
// The four stick values do not travel in argument order: the last two are sent first, giving 0x30,
// 0x40, 0x10, 0x20 after the buttons.
void analog() {
  sio_set_pad_state_slot(0, 0x1234);
  sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
}
// The first axis (0x55) comes from the type call, and the other three from the NeGcon call. The
// 0x80 arguments do not show up in the poll answer.
void negcon() {
  sio_set_pad_state_slot(0, 0xFFF0);
  sio_set_pad_type(0, 3, 0x55, 0x80, 0x80, 0x80);
  sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
}
void unplugged() { sio_set_pad_connected(0, 0); }
// With this switch on, commands such as 0x45 are answered without entering configuration mode
// first. The same command is refused in the plain digital case.
void digital_legacy() { sio_set_legacy_cfg(1); }
void not_capable() { sio_set_pad_config_capable(0, 0); }

// Acknowledges for a nine-byte exchange. The final byte has none, which is how the device signals
// that it has nothing more to send.
const std::vector<bool> kAck8 = {true, true, true, true, true, true, true, true, false};

TEST_F(SioTest, ControllerAnswersPerType) {
  // The first answer is 0xFF because the address byte is still being received. The second is the
  // identifier, whose low nibble counts the data halfwords after 0x5A: 0x41 gives 2 bytes and a
  // 5-byte exchange, 0x73 gives 6 bytes and a 9-byte one.
  std::vector<PadCase> cases = {
      {"digital poll", digital, {0x01, 0x42, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE},
       {true, true, true, true, false}},
      {"analog poll", analog, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
       {0xFF, 0x73, 0x5A, 0x34, 0x12, 0x30, 0x40, 0x10, 0x20}, kAck8},
      {"negcon poll", negcon, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
       {0xFF, 0x23, 0x5A, 0xF0, 0xFF, 0x55, 0x11, 0x22, 0x33}, kAck8},
      {"negcon refuses configuration", negcon, {0x01, 0x43, 0}, {0xFF, 0x23, 0xFF},
       {true, false, false}},
      {"unplugged", unplugged, {0x01, 0x42}, {0xFF, 0xFF}, {false, false}},
      {"rejected command", digital, {0x01, 0x40, 0}, {0xFF, 0xFF, 0xFF}, {true, false, false}},
      {"configuration outside config mode", digital, {0x01, 0x45, 0}, {0xFF, 0xFF, 0xFF},
       {true, false, false}},
      {"not configuration-capable", not_capable, {0x01, 0x43, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF},
       {true, false, false, false}},
      {"0x43 outside config answers as a poll", digital, {0x01, 0x43, 0x00, 0x00, 0x00},
       {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, {true, true, true, true, false}},
      {"legacy 0x45", digital_legacy, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0},
       {0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}, kAck8},
      {"legacy 0x46", digital_legacy, {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0},
       {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}, kAck8},
      {"legacy 0x47", digital_legacy, {0x01, 0x47, 0, 0, 0, 0, 0, 0, 0},
       {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, kAck8},
      {"legacy 0x4C", digital_legacy, {0x01, 0x4C, 0, 0, 0, 0, 0, 0, 0},
       {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, kAck8},
      {"legacy 0x4D", digital_legacy, {0x01, 0x4D, 0, 1, 2, 3, 4, 5, 6},
       {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, kAck8},
      {"legacy 0x43", digital_legacy, {0x01, 0x43, 0, 1, 0, 0, 0, 0, 0},
       {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, kAck8},
      {"legacy refuses 0x44", digital_legacy, {0x01, 0x44, 0}, {0xFF, 0xFF, 0xFF},
       {true, false, false}},
      {"port 2 has no controller", digital, {0x01, 0x42}, {0xFF, 0xFF}, {false, false}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const PadCase& c = cases[i];
    // A fresh reset keeps the cases independent. The pad made incapable of configuration, for
    // example, would otherwise also refuse 0x43 in the case after it.
    sio_init();
    sio_set_pad_connected(0, 1);
    c.setup();
    bool port2 = std::string(c.name).find("port 2") != std::string::npos;
    auto a = transfer(c.sent, port2 ? 1 : 0);
    EXPECT_EQ(rx_of(a), c.received) << c.name;
    EXPECT_EQ(ack_of(a), c.acks) << c.name;
  }
}

TEST_F(SioTest, ConfigurationModeAnswersInConfigTables) {
  digital();
  // Enter configuration mode: the next poll identifies as 0xF3 with 8 bytes.
  transfer({0x01, 0x43, 0x00, 0x01, 0x00});
  // Here 0xF3 stands in for the identifier while the pad is still digital; the poll grows to six
  // data bytes, the buttons followed by four centred sticks.
  auto a = transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80}));
  a = transfer({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}));
  a = transfer({0x01, 0x4F, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
  // 0x44 with 0x01, 0x03: analog and locked.
  transfer({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
  a = transfer({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(a[4].rx, 0x01);  // analog flag
  transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});  // leave
  // A short poll is enough when just the identifier matters, since the deselect ends the rest.
  a = transfer({0x01, 0x42, 0, 0});
  EXPECT_EQ(a[1].rx, 0x73);

  // Locked: a request for digital waits; a request for NeGcon is applied.
  sio_request_pad_type(0, 0);
  // The request does not take effect through the call alone. An exchange must follow before its
  // result, or its refusal, can be observed.
  transfer({0x01, 0x42, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  sio_request_pad_type(0, 3);
  // The new type already shows in the second byte of this transfer, so the request is applied
  // before the identifier is answered.
  a = transfer({0x01, 0x42, 0, 0});
  EXPECT_EQ(a[1].rx, 0x23);
  EXPECT_EQ(sio_get_pad_mode_locked(0), 0);  // leaving or entering NeGcon unlocks
  // Unlocked: a request is applied at the next exchange.
  sio_request_pad_type(0, 0);
  a = transfer({0x01, 0x42, 0, 0, 0});
  EXPECT_EQ(a[1].rx, 0x41);
}

TEST_F(SioTest, UnlockingLetsARequestThrough) {
  digital();
  transfer({0x01, 0x43, 0x00, 0x01, 0x00});
  transfer({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
  // The last parameter decides the lock: 0x03 locked the pad above, 0x02 releases it. The mode
  // parameter stays 0x01, so without the later request the pad would remain analog.
  transfer({0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0});  // unlock, stay analog
  transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
  sio_request_pad_type(0, 0);
  auto a = transfer({0x01, 0x42, 0, 0, 0});
  EXPECT_EQ(a[1].rx, 0x41);
}

TEST_F(SioTest, RumbleMapDrivesTheMotors) {
  digital();
  transfer({0x01, 0x43, 0x00, 0x01, 0x00});
  // Map entries line up with the poll bytes after the third. 0x00 in the first place ties that
  // byte to the small motor, 0x01 in the second ties the next byte to the large one, and 0xFF
  // leaves a place unused.
  auto a = transfer({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  // The answer shows the map as it was.
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  // With that map, 0x40 reaches the small motor and 0xFF the large one. The map still applies
  // after configuration mode has been left.
  transfer({0x01, 0x42, 0x00, 0x40, 0xFF});
  uint8_t s = 0, l = 0;
  EXPECT_EQ(sio_get_pad_rumble(0, &s, &l), 0x40);
  EXPECT_EQ(s, 0x40);
  EXPECT_EQ(l, 0xFF);
  EXPECT_EQ(sio_get_pad_rumble(1, &s, &l), 0);
  EXPECT_EQ(l, 0);
  // Unplugging must silence the motors at once, without waiting for another poll.
  sio_set_pad_connected(0, 0);
  EXPECT_EQ(sio_get_pad_rumble(0, &s, &l), 0);
  EXPECT_EQ(l, 0);
}

TEST_F(SioTest, JogConSteeringAndConfiguration) {
  sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
  auto a = transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(a[1].rx, 0xE3);
  EXPECT_EQ(a[5].rx, 0x00);
  EXPECT_EQ(a[7].rx, 0x00);
  // Steering is the offset from centre: 0x90 - 0x80 = 0x10, sent as a low byte and a high byte.
  sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80);
  a = transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(a[5].rx, 0x10);
  EXPECT_EQ(a[6].rx, 0x00);
  EXPECT_EQ(a[7].rx, 0x01);  // grew
  sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
  // The direction bits compare the position with the previous poll: 0x00 to 0x10 gave 0x01, and
  // 0x10 back to 0x00 gives 0x02. Adding or removing a poll between these steps would change the
  // expected value.
  a = transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(a[7].rx, 0x02);  // shrank

  // In configuration mode the JogCon has its own answers and position effects.
  transfer({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
  a = transfer({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00}));
  // The fourth byte sent selects which of two answers comes back, for 0x46 here and for 0x4C
  // below. Both selections are tried because the answers differ after the third data byte or
  // earlier.
  a = transfer({0x01, 0x46, 0x00, 0x01, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x14}));
  a = transfer({0x01, 0x46, 0x00, 0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A}));
  a = transfer({0x01, 0x47, 0x00, 0x01, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
  a = transfer({0x01, 0x4C, 0x00, 0x01, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0x03, 0, 0, 0}));
  a = transfer({0x01, 0x4C, 0x00, 0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0x04, 0, 0}));
  // Rumble map entry 0x00 sets the JogCon motor command from the upper nibble.
  transfer({0x01, 0x4D, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // 0x70 lies in the mapped place, so its upper nibble becomes the motor command. The next poll
  // sends 0x00 there yet still answers 0x70, so the answer reports the command from the poll
  // before.
  a = transfer({0x01, 0x42, 0x00, 0x70, 0, 0, 0, 0, 0});
  EXPECT_EQ(a[1].rx, 0xF3);
  a = transfer({0x01, 0x42, 0x00, 0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(a[7].rx & 0xF0, 0x70);
}

TEST_F(SioTest, OtherPlayersGetNeutralValues) {
  // Slot 1 is given deliberately non-neutral values. None of them may show through its getters,
  // nor leak into slot 0.
  sio_set_pad_state_slot(1, 0x0000);
  sio_set_pad_sticks(1, 1, 2, 3, 4);
  sio_set_pad_type(1, 3, 1, 2, 3, 4);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(sio_get_pad_analog(1), 0);
  EXPECT_EQ(sio_get_pad_connected(1), 0);
  EXPECT_EQ(sio_get_pad_mode_locked(1), 0);
  uint8_t sticks[4], neg[3];
  sio_get_pad_sticks(1, sticks);
  for (uint8_t s : sticks) EXPECT_EQ(s, 0x80);
  sio_get_pad_sticks(0, sticks);
  for (uint8_t s : sticks) EXPECT_EQ(s, 0x80);
  sio_get_pad_negcon(1, neg);
  for (uint8_t s : neg) EXPECT_EQ(s, 0);
  sio_set_pad_type(0, 9, 0x80, 0x80, 0x80, 0x80);
  EXPECT_EQ(sio_get_pad_analog(0), 0);  // types above 3 become digital
  // The analog setting is stored and read back, but it does not turn the multitap itself on.
  sio_set_multitap_analog(1);
  EXPECT_EQ(sio_get_multitap_analog(), 1);
  EXPECT_EQ(sio_get_multitap(), 0);
}

// --- Memory cards -------------------------------------------------------------

class SioCardTest : public SioTest {
 protected:
  void SetUp() override {
    SioTest::SetUp();
    // The process id keeps test processes running side by side out of each other's directory.
    // Removing it first discards leftovers from an earlier run that used the same id.
    dir = fs::temp_directory_path() / ("velk_sio_card_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    MemcardSlotConfig cfg = {nullptr, 1, nullptr, 0};  // card 2 not inserted
    memcard_init_slots(dir.c_str(), &cfg);
  }
  void TearDown() override {
    fs::remove_all(dir);
    SioTest::TearDown();
  }
  // Reads the image from disk on each call, so a test sees what really reached the file and not a
  // copy held in memory.
  std::vector<uint8_t> file() {
    std::ifstream in(dir / "card1.mcd", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Builds a complete write: 4 command bytes, 2 sector bytes, 128 data bytes, a checksum and 3
  // closing bytes, 138 in total. The checksum is the XOR of both sector bytes and the data; a
  // nonzero checksum_delta spoils it on purpose.
  std::vector<uint8_t> write_frame(uint16_t sector, const uint8_t* data, int checksum_delta = 0) {
    std::vector<uint8_t> b = {0x81, 'W', 0, 0, static_cast<uint8_t>(sector >> 8),
                              static_cast<uint8_t>(sector & 0xFF)};
    uint8_t x = static_cast<uint8_t>((sector >> 8) ^ (sector & 0xFF));
    for (int i = 0; i < 128; ++i) {
      b.push_back(data[i]);
      x ^= data[i];
    }
    b.push_back(static_cast<uint8_t>(x + checksum_delta));
    b.insert(b.end(), {0, 0, 0});
    return b;
  }
  fs::path dir;
};

TEST_F(SioCardTest, ReadSectorZeroByteByByte) {
  std::vector<uint8_t> sent = {0x81, 'R', 0, 0, 0x00, 0x00, 0, 0, 0, 0};
  // 130 more bytes clock out 128 data bytes, the checksum and the end byte.
  sent.insert(sent.end(), 130, 0);
  auto a = transfer(sent);
  std::vector<uint8_t> img = file();
  std::vector<uint8_t> expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00};
  // Starts at 0 because the checksum includes the sector number, and both bytes of sector 0 are 0.
  uint8_t x = 0;
  for (int i = 0; i < 128; ++i) {
    expect.push_back(img[i]);
    x ^= img[i];
  }
  expect.push_back(x);
  expect.push_back('G');
  EXPECT_EQ(rx_of(a), expect);
  for (size_t i = 0; i + 1 < a.size(); ++i) EXPECT_TRUE(a[i].ack) << i;
  EXPECT_FALSE(a.back().ack);
  EXPECT_EQ(sio_get_mc_read_done(), 1);
  EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(SioCardTest, WriteLandsInTheFileAndClearsFlag) {
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(0xA5 ^ i);
  std::vector<uint8_t> before = file();
  auto a = transfer(write_frame(5, data));
  std::vector<uint8_t> expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00 /*msb*/, 0x05 /*lsb*/};
  // Answers trail the sent bytes by one. The first data byte is therefore met with the sector's
  // low byte, leaving 127 zeros for the other data bytes.
  expect.insert(expect.end(), 127, 0x00);
  expect.insert(expect.end(), {0x00, 0x5C, 0x5D, 'G'});
  EXPECT_EQ(rx_of(a), expect);
  EXPECT_FALSE(a.back().ack);
  std::vector<uint8_t> after = file();
  // Sector 5 begins at 5 * 128 = 640. Patching the old image and comparing it whole also proves
  // that no other byte of the file changed.
  std::memcpy(&before[640], data, 128);
  EXPECT_EQ(after, before);
  // FLAG is 0x00 from now on.
  a = transfer({0x81, 'S', 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0x00, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  EXPECT_EQ(ack_of(a), (std::vector<bool>{true, true, true, true, true, true, true, false}));
}

TEST_F(SioCardTest, BadChecksumAndOutOfRangeSectorWriteNothing) {
  uint8_t data[128];
  std::memset(data, 0x3C, sizeof data);
  std::vector<uint8_t> before = file();
  // The timestamp catches a rewrite with identical contents, which comparing bytes would miss.
  auto t0 = fs::last_write_time(dir / "card1.mcd");
  auto a = transfer(write_frame(7, data, 1));
  EXPECT_EQ(a.back().rx, 'N');
  // The checksum is valid this time, so the 0xFF end byte is due to the sector number alone. A
  // rejected checksum ends in 'N' instead.
  a = transfer(write_frame(0x0400, data));
  EXPECT_EQ(a.back().rx, 0xFF);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(fs::last_write_time(dir / "card1.mcd"), t0);
  // Reading an out-of-range sector gives 0xFF data and end byte 0xFF.
  std::vector<uint8_t> sent = {0x81, 'R', 0, 0, 0x04, 0x00, 0, 0, 0, 0};
  sent.insert(sent.end(), 130, 0);
  a = transfer(sent);
  EXPECT_EQ(a[10].rx, 0xFF);
  EXPECT_EQ(a[138].rx, 0x04 ^ 0x00);  // 128 bytes of 0xFF cancel out
  EXPECT_EQ(a.back().rx, 0xFF);
}

TEST_F(SioCardTest, EmptySlotAndBadCommand) {
  auto a = transfer({0x81, 'R'}, 1);
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(ack_of(a), (std::vector<bool>{false, false}));
  // The card acknowledges its own address and then falls silent at the unknown command, unlike the
  // empty slot, which does not acknowledge at all.
  a = transfer({0x81, 'X', 0});
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ack_of(a), (std::vector<bool>{true, false, false}));
  a = transfer({0x55, 0x81});  // an unknown first byte addresses nobody
  EXPECT_EQ(rx_of(a), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_FALSE(a[0].ack);
}

TEST_F(SioCardTest, DeselectMidTransferEndsIt) {
  sio_write(kCtrl, 0x1003);
  run({0x81, 'R', 0, 0});
  EXPECT_EQ(sio_card_protocol_active(), 1);
  sio_write(kCtrl, 0);
  EXPECT_EQ(sio_card_protocol_active(), 0);
  const SioCardTxn* ring = nullptr;
  uint32_t next = 0;
  // Starts as 1 so that the later check for 0 shows the call really wrote it.
  int open = 1;
  EXPECT_EQ(sio_get_card_txns(&ring, &next, &open), 1u);
  EXPECT_EQ(open, 0);
  // End reason 6 marks a transfer cut off by deselect; the completed write below ends with reason
  // 1.
  EXPECT_EQ(ring[0].end_reason, 6);
  EXPECT_EQ(ring[0].byte_count, 4u);
  EXPECT_EQ(ring[0].command, 'R');

  // A data byte of 0x81 inside a write belongs to the transfer.
  uint8_t data[128];
  // 0x81 is also the card's address byte, so this data would restart the protocol if the address
  // were recognised in the middle of a transfer.
  std::memset(data, 0x81, sizeof data);
  auto a = transfer(write_frame(9, data));
  EXPECT_EQ(a.back().rx, 'G');
  EXPECT_EQ(sio_get_card_txns(&ring, &next, &open), 2u);
  EXPECT_EQ(ring[1].end_reason, 1);
  EXPECT_EQ(ring[1].byte_count, 138u);
  EXPECT_EQ(ring[1].sector, 9);
  EXPECT_EQ(file()[9 * 128], 0x81);
}

TEST_F(SioCardTest, ControllerPollParksACardReadThatThenResumes) {
  // A read on port 1 stopped after its sector MSB, at a moment the port has
  // no addressed device (as restored from a savestate).
  sio_write(kCtrl, 0x1003);
  run({0x81, 'R', 0, 0, 0x00});
  std::vector<uint8_t> snap(549);
  sio_snapshot_write(snap.data());
  // Editing the saved bytes reaches a state that register writes alone would not produce here: a
  // card read in progress with no device holding the port.
  snap[467] = 0;  // no device addressed
  ASSERT_EQ(sio_snapshot_read(snap.data(), 549), 1);
  sio_set_pad_state_slot(0, 0xFFFE);
  // Uses run() and not transfer(), because a deselect between the poll and the rest of the read
  // would end the parked transfer.
  auto poll = run({0x01, 0x42, 0, 0, 0});
  EXPECT_EQ(rx_of(poll), (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFE, 0xFF}));
  EXPECT_EQ(sio_card_protocol_active(), 1);  // parked
  // The next byte that is neither 0x01 nor 0x81 continues the read: the LSB.
  std::vector<uint8_t> rest = {0x05, 0, 0, 0, 0};
  rest.insert(rest.end(), 130, 0);
  auto a = run(rest);
  std::vector<uint8_t> expect = {0x00, 0x5C, 0x5D, 0x00, 0x05};
  std::vector<uint8_t> img = file();
  // Seeded with the sector bytes, 0x00 ^ 0x05. The high byte was sent before the snapshot, so the
  // resumed read must still remember it.
  uint8_t x = 0x05;
  for (int i = 0; i < 128; ++i) {
    expect.push_back(img[640 + i]);
    x ^= img[640 + i];
  }
  expect.push_back(x);
  expect.push_back('G');
  EXPECT_EQ(rx_of(a), expect);
  sio_write(kCtrl, 0);
}

TEST_F(SioCardTest, PresentationHoldAndCardWatch) {
  // The hold is measured against this global counter, so the test fixes its value and moves it by
  // hand.
  psx_cycle_count = 1000;
  EXPECT_EQ(sio_hold_present_for_card(), 0);
  EXPECT_EQ(sio_card_handoff_armed(), 0);
  sio_write(kCtrl, 0x1003);
  run({0x81, 'R', 0, 0});
  EXPECT_EQ(sio_card_handoff_armed(), 1);
  uint32_t next = 0, count = 0;
  const SioCardHandoffRecord* ring = sio_get_card_handoff(&next, &count);
  ASSERT_GE(count, 2u);
  EXPECT_EQ(ring[0].kind, 4);
  EXPECT_EQ(ring[0].byte, 0x81);
  EXPECT_EQ(ring[1].kind, 5);  // the card's acknowledge interrupt
  sio_card_handoff_on_imask(0x00, 0x80);
  ring = sio_get_card_handoff(&next, &count);
  // next is the slot to be filled, so the newest record is the one before it. Adding the ring size
  // first keeps the index valid when next is 0.
  EXPECT_EQ(ring[(next + SIO_HANDOFF_RING - 1) % SIO_HANDOFF_RING].kind, 2);

  EXPECT_EQ(sio_hold_present_for_card(), 1);  // arms the watch
  // The hold lasts 5644800 cycles without card progress: still in force at 5644799, released one
  // cycle later.
  psx_cycle_count += 5644799;
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  psx_cycle_count += 1;
  EXPECT_EQ(sio_hold_present_for_card(), 0);  // no progress for too long
  run({0x00});
  EXPECT_EQ(sio_hold_present_for_card(), 1);  // progress re-arms
  sio_write(kCtrl, 0);
  EXPECT_EQ(sio_hold_present_for_card(), 0);
}

TEST_F(SioTest, SynchronousControllerMode) {
  setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
  psx_env_reset_for_tests();
  sio_write(kCtrl, 0x1003);
  sio_write(kData, 0x01);
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);  // answered at once
  // The answer is already readable, but both transmit bits and the acknowledge are still clear.
  // Only the data comes early; the interrupt keeps its usual time of 1088 + 170 = 1258 cycles.
  EXPECT_EQ(sio_peek_stat() & 0x0085, 0);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 1258u);
  sio_advance(1257);
  EXPECT_TRUE(g_irqs.empty());
  sio_advance(1);
  EXPECT_EQ(g_irqs.size(), 1u);
  sio_write(kData, 0x42);
  EXPECT_EQ(sio_peek_rx_data(), 0x41);
  SioArmAudit audit[3];
  sio_get_card_arm_audit(audit);
  EXPECT_EQ(audit[1].tx_total, 2u);
  EXPECT_EQ(audit[1].armed, 2u);
  // Restores the environment for tests that follow in this process. The checks above are EXPECTs,
  // so a failed one does not skip this cleanup.
  unsetenv("PSX_SIO_PAD_SYNC_RX");
  psx_env_reset_for_tests();
}

TEST_F(SioTest, ByteTraceRecordsEachExchange) {
  transfer({0x01, 0x42, 0, 0, 0});
  const SioTraceRecord* ring = nullptr;
  uint32_t next = 0;
  EXPECT_EQ(sio_get_trace(&ring, &next), 5u);
  EXPECT_EQ(sio_get_seq(), 5u);
  EXPECT_EQ(next, 5u);
  EXPECT_EQ(ring[1].tx, 0x42);
  EXPECT_EQ(ring[1].rx, 0x41);
  // Device 0 means nobody is addressed. The address byte itself changes it to 1, the controller.
  EXPECT_EQ(ring[0].device_before, 0);
  EXPECT_EQ(ring[0].device_after, 1);
  EXPECT_EQ(ring[4].device_after, 0);  // the finished exchange releases the port
  EXPECT_EQ(ring[1].ctrl & ~0x10, 0x1003);  // the helper acknowledged the first byte
  const SioIrqRecord* irqs = nullptr;
  EXPECT_EQ(sio_get_irq_ring(&irqs, &next), 4u);  // the last byte has no acknowledge
  EXPECT_EQ(irqs[0].source, 2);
  EXPECT_EQ(irqs[0].delay, 170);
}

// --- Snapshot -------------------------------------------------------------------

TEST_F(SioTest, SnapshotRoundTripAndOlderSizes) {
  digital();
  // These three transfers move the rumble map, lock and analog mode away from their defaults, so a
  // field missing from the snapshot would be noticed after the reset.
  transfer({0x01, 0x43, 0x00, 0x01, 0x00});
  transfer({0x01, 0x4D, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  transfer({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
  sio_write(kCtrl, 0x1003);
  sio_write(kData, 0x01);
  // Stops inside the shift: 1088 - 500 = 588 cycles remain, the amount advanced after the restore.
  sio_advance(500);
  ASSERT_EQ(sio_snapshot_bytes(), 549u);
  std::vector<uint8_t> snap(549);
  sio_snapshot_write(snap.data());
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 34, 471, 529, 549}));

  // Wipes the live state, so the matching second snapshot can only come from the restored bytes.
  sio_init();
  ASSERT_EQ(sio_snapshot_read(snap.data(), 549), 1);
  std::vector<uint8_t> again(549);
  sio_snapshot_write(again.data());
  EXPECT_EQ(again, snap);
  EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
  sio_advance(588);  // the byte in flight completes after the restore
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);

  // Shorter layouts end before some fields, which must then take defaults. At 537 bytes the map is
  // absent and becomes 0x00, 0x01; at 545 and 547 the saved 0x01, 0x00 is kept. The lock is absent
  // from all three, so it must be cleared even though the state before was locked.
  struct Case {
    uint32_t len;
    uint8_t map[6];
  } older[] = {{547, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
               {545, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
               {537, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const auto& c : older) {
    ASSERT_EQ(sio_snapshot_validate(snap.data(), c.len), 1) << c.len;
    ASSERT_EQ(sio_snapshot_read(snap.data(), c.len), 1) << c.len;
    sio_snapshot_write(again.data());
    EXPECT_EQ(0, std::memcmp(&again[537], c.map, 6)) << c.len;
    EXPECT_EQ(again[547], 0) << c.len;  // unlocked
    EXPECT_EQ(again[548], 1) << c.len;  // analog device
  }
  // Only exact known lengths pass; one byte less or more than a valid size is refused.
  for (uint32_t bad : {0u, 536u, 538u, 546u, 548u, 550u})
    EXPECT_EQ(sio_snapshot_validate(snap.data(), bad), 0) << bad;
  EXPECT_EQ(sio_snapshot_read(nullptr, 549), 0);
}

TEST_F(SioTest, SnapshotRefusesOutOfRangeIndices) {
  std::vector<uint8_t> good(549);
  sio_snapshot_write(good.data());
  // Copies the good snapshot and overwrites four bytes, low byte first, so each case differs from
  // a valid one in a single field.
  auto with32 = [&](size_t off, uint32_t v) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  std::vector<uint8_t> resp = good;
  resp[28] = 8;
  resp[29] = 9;
  // The values sit just past a limit or are negative when read as signed, such as 0xFFFFFFFF. Both
  // ports' parked transfers are covered, since each has its own index.
  struct Case {
    const char* what;
    std::vector<uint8_t> buf;
  } cases[] = {
      {"card data index", with32(175, 129)},
      {"negative card data index", with32(175, 0xFFFFFFFFu)},
      {"parked index port 1", with32(181 + 137, 200)},
      {"parked index port 2", with32(324 + 137, 0x80000000u)},
      {"card port", with32(38, 2)},
      {"pad response index", resp},
  };
  for (auto& c : cases) {
    EXPECT_EQ(sio_snapshot_validate(c.buf.data(), 549), 0) << c.what;
    EXPECT_EQ(sio_snapshot_read(c.buf.data(), 549), 0) << c.what;
  }
  // A refused snapshot must be rejected before anything is copied, or the port would be left half
  // restored.
  std::vector<uint8_t> after(549);
  sio_snapshot_write(after.data());
  EXPECT_EQ(after, good);  // nothing was restored
  // 128 is one past the last data index and means the phase is complete, so the limit is
  // inclusive; 129 was refused above.
  std::vector<uint8_t> full = with32(175, 128);  // a finished data phase is fine
  EXPECT_EQ(sio_snapshot_read(full.data(), 549), 1);
}

TEST_F(SioTest, RestoredCountersNearTheirLimitKeepWorking) {
  std::vector<uint8_t> s(549);
  sio_snapshot_write(s.data());
  // Low byte first this is 0x7FFFFFFF, the largest signed 32-bit value. The exchange that follows
  // must cope with a counter that has no room left to grow.
  s[513] = 0xFF, s[514] = 0xFF, s[515] = 0xFF, s[516] = 0x7F;  // bus byte index at its maximum
  ASSERT_EQ(sio_snapshot_read(s.data(), 549), 1);
  sio_write(kCtrl, 0x1003);
  sio_write(kData, 0x01);
  sio_advance(1300);
  EXPECT_EQ(g_irqs.size(), 1u);
}

TEST_F(SioTest, RestoredCountdownRaisesOnTicks) {
  std::vector<uint8_t> s(549);
  sio_snapshot_write(s.data());
  s[517] = 1;  // countdown pending
  s[521] = 2;  // two ticks
  ASSERT_EQ(sio_snapshot_read(s.data(), 549), 1);
  // This countdown is measured in ticks: two remain, the first raises nothing and the second
  // fires.
  EXPECT_EQ(sio_cycles_to_irq(0x80), 2u);
  sio_tick(0);
  EXPECT_TRUE(g_irqs.empty());
  sio_tick(0);
  ASSERT_EQ(g_irqs.size(), 1u);
  // Detail 1 sets this interrupt apart from a device acknowledge, which carries 0.
  EXPECT_EQ(g_irqs[0].detail, 1u);
  EXPECT_EQ(sio_peek_stat() & 0x0285, 0x0285);
}

}  // namespace
