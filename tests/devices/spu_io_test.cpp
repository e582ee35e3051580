// Transfers, interrupts, reverb, the CD-audio ring, the output queue, mod
// services, savestate sections and debug queries.
#include <gtest/gtest.h>

#include "support/crc32.h"
#include "devices/spu_internal.h"
#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

// The buffer is sized for the most events one call can return, then cut to the count the getter
// reports. Callers rely on the newest event being at the back.
std::vector<SpuEvent> events() {
  std::vector<SpuEvent> ev(1024);
  ev.resize(spu_event_get(ev.data(), 1024));
  return ev;
}
// Gives the number of interrupt events still recorded, not those since the last call, so the tests
// compare running totals: 1, then still 1, then 2.
size_t irq_events() {
  size_t n = 0;
  for (const SpuEvent& e : events()) n += e.kind == SPU_EVENT_IRQ;
  return n;
}

// Takes the byte address from the savestate image, so the tests see the wrapped value after each
// access and not the 8-byte units last written to the register.
uint32_t transfer_addr() { return field<uint32_t>(snapshot(), kTransferAddrOff); }

TEST(SpuTransfer, DataRegisterAndDmaWrapAtTheEndOfRam) {
  reset_spu();
  // The register counts 8-byte units, so 0x200 here means byte address 0x1000.
  W(0x1A6, 0x1000 / 8);
  W(0x1A8, 0xBEEF);
  // Halfwords are stored low byte first, so 0x1000 to 0x1003 now hold EF BE 34 12, and the DMA
  // word below continues from 0x1004 because both paths share one address.
  W(0x1A8, 0x1234);
  EXPECT_EQ(spu_get_ram_ptr()[0x1000], 0xEF);
  EXPECT_EQ(spu_get_ram_ptr()[0x1003], 0x12);
  spu_dma_write(0xAABBCCDD);
  EXPECT_EQ(spu_get_ram_ptr()[0x1004], 0xDD);
  // Rewinding is needed because the writes have moved the address to 0x1008. The read then returns
  // the two halfwords as one word and advances by 4.
  W(0x1A6, 0x1000 / 8);
  EXPECT_EQ(spu_dma_read(), 0x1234BEEFu);
  EXPECT_EQ(transfer_addr(), 0x1004u);

  // Move the transfer address to 0x7FFFE through the data register.
  W(0x1A6, 0xFFFF);
  // The register can only reach multiples of 8, here 0xFFFF * 8 = 0x7FFF8. Three halfwords add 6
  // bytes and give 0x7FFFE, where two bytes of RAM are left.
  W(0x1A8, 1);
  W(0x1A8, 2);
  W(0x1A8, 3);
  ASSERT_EQ(transfer_addr(), 0x7FFFEu);
  spu_dma_write(0x11223344);  // does not fit: dropped
  // The address moves on even though the word is dropped: 0x7FFFE + 4 = 0x80002, which wraps to 2.
  EXPECT_EQ(transfer_addr(), 2u);
  // Neither half of the word may be stored, at the end of RAM or at its start.
  EXPECT_EQ(spu_get_ram_ptr()[0x7FFFE], 0);
  EXPECT_EQ(spu_get_ram_ptr()[0], 0);
  W(0x1A6, 0xFFFF);
  W(0x1A8, 1);
  W(0x1A8, 2);
  W(0x1A8, 3);
  // A read that does not fit returns 0 and still advances by 4, the same way as the write.
  EXPECT_EQ(spu_dma_read(), 0u);
  EXPECT_EQ(transfer_addr(), 2u);
  // A halfword at 0x7FFFE still fits.
  W(0x1A6, 0xFFFF);
  // The fourth halfword fills 0x7FFFE and 0x7FFFF exactly, so the address wraps to 0 and not to 2.
  for (int i = 0; i < 4; ++i) W(0x1A8, 0x5A5A);
  EXPECT_EQ(spu_get_ram_ptr()[0x7FFFF], 0x5A);
  EXPECT_EQ(transfer_addr(), 0u);
}

TEST(SpuInterrupt, TransferAddressMatchRaisesOnceUntilAcknowledged) {
  reset_spu();
  // The interrupt address uses 8-byte units too: 0x0200 stands for byte 0x1000, the address the
  // event reports below.
  W(0x1A4, 0x0200);
  W(0x1AA, 0x8040);
  EXPECT_EQ(irq_events(), 0u);
  // Setting the transfer address is enough to trigger the comparison; no data has to move.
  W(0x1A6, 0x0200);
  EXPECT_EQ(R(0x1AE) & 0x40, 0x40);
  ASSERT_EQ(irq_events(), 1u);
  EXPECT_EQ(events().back().addr, 0x1000u);
  // A match on the transfer address belongs to no voice, and the event carries 0xFF in its place.
  EXPECT_EQ(events().back().voice, 0xFF);
  // The status flag is still set from the first match, so the same match again adds no event.
  W(0x1A6, 0x0200);
  EXPECT_EQ(irq_events(), 1u);
  W(0x1AA, 0x8000);  // acknowledge
  W(0x1A6, 0x0200);
  EXPECT_EQ(irq_events(), 1u);  // bit 6 clear: no check
  // The transfer address still sits at 0x1000 from the write before, so turning bit 6 on finds the
  // match without another access.
  W(0x1AA, 0x8040);             // set again: the check runs at once
  EXPECT_EQ(irq_events(), 2u);
}

// Each case arms one interrupt address and then runs one kind of access that reaches it. In the
// capture case one halfword is written per frame from 0x0C00, so the fifth of the 8 frames hits
// 0x0C08, and the later frames add no event because the flag stays set.
TEST(SpuInterrupt, RaisedByDmaDataWritesVoicesCaptureAndReverb) {
  struct Case {
    const char* name;
    uint16_t irq_addr;
    void (*act)();
    uint32_t want_addr;
  } cases[] = {
      {"DMA word covering the unit", 0x0201,
       [] {
         W(0x1A6, 0x1000 / 8);
         spu_dma_write(0);  // 0x1000-0x1003
         EXPECT_EQ(irq_events(), 0u);
         // After this word the transfer address is already 0x1008, yet no interrupt is due: the
         // check belongs to the access itself and not to the address left behind by it.
         spu_dma_write(0);  // 0x1004-0x1007
         EXPECT_EQ(irq_events(), 0u);
         spu_dma_write(0);  // 0x1008: match
       },
       0x1008},
      {"data register", 0x0300,
       [] {
         // Integer division drops the remainder: 0x17FE / 8 = 0x2FF, which is byte 0x17F8. Four
         // halfwords then fill the unit just below 0x1800.
         W(0x1A6, 0x17FE / 8);  // 0x17F8
         for (int i = 0; i < 4; ++i) W(0x1A8, 0);
         EXPECT_EQ(irq_events(), 0u);
         W(0x1A8, 0);  // 0x1800
       },
       0x1800},
      {"voice block read", 0x2010 / 8,
       [] {
         // Four blocks of 28 samples take 16 bytes each, so the second block starts at 0x2010.
         put_ram(0x2000, encode_adpcm(std::vector<int16_t>(28 * 4, 100), {}));
         setup_voice(3, 0x2000, 0x1000);
         key_on(3);
         // At pitch 0x1000 the voice uses one sample per frame, so 28 frames consume the first
         // block without touching the second.
         run_frames(28);
         EXPECT_EQ(irq_events(), 0u);
         run_frames(1);  // decodes the block at 0x2010
       },
       0x2010},
      {"capture buffer write", 0x0C08 / 8, [] { run_frames(8); }, 0x0C08},
      {"reverb reads wrap from 0 to 0x7FFFE with base 0", 0xFFFF,
       [] {
         // With base 0, the sample before the current address is at 0x7FFFE. Its 8-byte unit
         // starts at 0x7FFF8 = 0xFFFF * 8, and that start is what the event reports. Two frames
         // are run because the reverb ticks on every second one.
         W(0x1A2, 0);
         run_frames(2);  // the first reverb tick reads [0 - 2]
       },
       0x7FFF8},
  };
  for (const Case& c : cases) {
    reset_spu();
    W(0x1A6, 0x4000);  // park the transfer address away from every case
    W(0x1A4, c.irq_addr);
    // Armed last, since setting bit 6 compares the current transfer address at once; parking it
    // first keeps that check from matching.
    W(0x1AA, 0x8040);
    c.act();
    // This has to be an ASSERT: with no event recorded, back() on the next line would read an
    // empty vector.
    ASSERT_EQ(irq_events(), 1u) << c.name;
    EXPECT_EQ(events().back().addr, c.want_addr) << c.name;
  }
}

void set_reverb_config() {
  W(0x1A2, 0xE000);  // work area 0x70000-0x7FFFF
  // The "room" preset.
  const uint16_t cfg[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                            0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                            0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                            0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
  // The 32 values go to consecutive halfword registers, 0x1C0 to 0x1FE, so the order of the table
  // is the register order.
  for (int i = 0; i < 32; ++i) W(0x1C0 + i * 2, cfg[i]);
  W(0x184, 0x4000);
  W(0x186, 0x4000);
}

TEST(SpuReverb, WritesDisabledLeaveTheWorkAreaButOutputAndAddressMove) {
  // Runs one voice through the reverb over a known work area and hands back the area, the reverb
  // address and the output. Callers vary only the control word and the reverb volume, so a
  // difference between two results comes from one of those.
  auto run = [](uint16_t spucnt, uint16_t rev_vol, std::vector<uint8_t>* area_after,
                uint32_t* rev_cur) {
    reset_spu(spucnt);
    std::vector<uint8_t> area(0x10000);
    // A pattern that changes from byte to byte makes a stray write show up, which an area of zeros
    // could hide.
    for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<uint8_t>(i * 7 + 3);
    put_ram(0x70000, area);
    set_reverb_config();
    // Must follow set_reverb_config, which sets both volumes to 0x4000.
    W(0x184, rev_vol);
    W(0x186, rev_vol);
    std::vector<int16_t> pcm(56);
    for (int i = 0; i < 56; ++i) pcm[i] = static_cast<int16_t>(i < 28 ? 9000 : -9000);
    // The flags mark the first block as the loop start and the second as end with repeat, so the
    // voice sounds for all 1000 frames.
    put_ram(0x2000, encode_adpcm(pcm, {0x04, 0x03}));
    setup_voice(0, 0x2000, 0x1000);
    W(0x198, 1);
    key_on(0);
    run_frames(1000);
    area_after->assign(spu_get_ram_ptr() + 0x70000, spu_get_ram_ptr() + 0x80000);
    *rev_cur = field<uint32_t>(snapshot(), kRevCurOff);
    return pop_all();
  };
  std::vector<uint8_t> original(0x10000);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7 + 3);

  std::vector<uint8_t> area;
  uint32_t cur = 0;
  const auto wet = run(0x8000, 0x4000, &area, &cur);
  EXPECT_EQ(area, original) << "bit 7 clear: nothing written";
  // Each tick moves the address by one 2-byte sample: 0x70000 + 1000 = 0x703E8, well short of the
  // wrap at 0x80000.
  EXPECT_EQ(cur, 0x70000u + 500 * 2) << "500 reverb ticks in 1000 frames";
  // Volume 0 mutes only the reverb output and leaves the voice as it was, so the two outputs can
  // differ only by what was read from the work area.
  const auto dry = run(0x8000, 0x0000, &area, &cur);
  EXPECT_NE(wet, dry) << "the output follows the work area";

  run(0x8080, 0x4000, &area, &cur);
  EXPECT_NE(area, original) << "bit 7 set: the work area is written";
}

// A voice sent to the reverb with the room preset: after key-off the tail
// is heard, then dies away.
TEST(SpuReverb, RoomPresetTailFollowsTheVoiceAndDiesAway) {
  reset_spu(0x8080);
  set_reverb_config();
  // Replaces the base set by set_reverb_config: 0xFB28 * 8 = 0x7D940, and 0x80000 - 0x7D940 =
  // 0x26C0.
  W(0x1A2, 0xFB28);  // the preset's own work area size, 0x26C0 bytes
  W(0x184, 0x3000);
  W(0x186, 0x3000);
  std::vector<int16_t> pcm(56);
  for (int i = 0; i < 56; ++i) pcm[i] = static_cast<int16_t>(16000 * std::sin(i * 2 * 3.14159 / 56));
  put_ram(0x2000, encode_adpcm(pcm, {0x04, 0x03}));
  setup_voice(0, 0x2000, 0x0900);
  W(0x198, 1);
  key_on(0);
  // The voice has to play long enough to fill the delay lines before key-off, or there would be no
  // tail to measure.
  run_frames(13230);  // 0.3 s
  W(0x18C, 1);
  run_frames(10);  // the voice itself is gone after two frames of release
  // Discards everything rendered so far, so the next pop holds only frames made after the voice
  // has ended.
  pop_all();
  auto peak_of = [](const std::vector<int16_t>& v) {
    int p = 0;
    // The sample is widened to int first, so -32768 gives 32768 instead of overflowing.
    for (int16_t s : v) p = std::max(p, std::abs(static_cast<int>(s)));
    return p;
  };
  run_frames(2205);
  EXPECT_GT(peak_of(pop_all()), 1000) << "the tail";
  // This is more than the output queue holds, so the oldest frames are dropped. That does no harm,
  // as the queue is emptied unread before the final 50 ms are measured.
  run_frames(44100);
  pop_all();
  run_frames(2205);
  EXPECT_LT(peak_of(pop_all()), 50) << "one second later";
}

TEST(SpuReverb, StepWithZeroDelaySeesTheValueJustWritten) {
  for (int write = 0; write <= 1; ++write) {
    reset_spu();
    W(0x1A2, 0xE000);
    // 0x4000 is one half, so the sample 1000 placed in the comb's path comes out as 500. The other
    // gains stay 0, which leaves this as the only signal.
    W(0x1C6, 0x4000);  // vCOMB1
    W(0x1D8, 1);       // mLCOMB1: 8 bytes ahead
    W(0x1F4, 2);       // mLAPF1
    W(0x1F8, 3);       // mLAPF2
    W(0x184, 0x7FFF);
    const int16_t comb = 1000;
    std::memcpy(spu_get_ram_ptr() + 0x70008, &comb, 2);
    // The all-pass delays are 0, so each stage reads back the cell it has just written. With
    // writes on, 500 passes through 0x70010 and then 0x70018 to the output; with writes off, the
    // first stage reads the old 0 and nothing gets further.
    spu_detail::reverb_step(0, 0, write);
    int16_t apf1, apf2;
    std::memcpy(&apf1, spu_get_ram_ptr() + 0x70010, 2);
    std::memcpy(&apf2, spu_get_ram_ptr() + 0x70018, 2);
    if (write) {
      EXPECT_EQ(apf1, 500);
      EXPECT_EQ(apf2, 500);
      // Works out to 499, since the volume 0x7FFF is just below 1 and the shift rounds down.
      EXPECT_EQ(spu_detail::g_spu.rev_out_l, (500 * 0x7FFF) >> 15);
    } else {
      EXPECT_EQ(apf1, 0);
      EXPECT_EQ(apf2, 0);
      EXPECT_EQ(spu_detail::g_spu.rev_out_l, 0);
    }
    // The address advances by one sample whether or not writes are enabled.
    EXPECT_EQ(spu_detail::g_spu.rev_cur, 0x70002u);
  }
  // The address wraps from the end of RAM back to the base.
  reset_spu();
  W(0x1A2, 0xFFFF);  // base 0x7FFF8, four samples
  // The area from 0x7FFF8 to the end of RAM is 8 bytes, so the fourth 2-byte step reaches 0x80000
  // and must return to the base.
  for (int i = 0; i < 4; ++i) spu_detail::reverb_step(0, 0, 0);
  EXPECT_EQ(spu_detail::g_spu.rev_cur, 0x7FFF8u);
}

// Numbers each frame across its two channels so a test can tell which frame it got: frame 47200
// becomes left 17200, right 1. The split keeps both values inside int16_t.
std::vector<int16_t> cd_frames(int n, int first) {
  std::vector<int16_t> f(static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    f[i * 2] = static_cast<int16_t>((first + i) % 30000);
    f[i * 2 + 1] = static_cast<int16_t>((first + i) / 30000);
  }
  return f;
}

// Reads the ring through its savestate section: a 4-byte frame count, then left and right samples
// with the oldest frame first.
std::vector<int16_t> cd_section_frames() {
  std::vector<uint8_t> buf(spu_cd_snapshot_bytes());
  spu_cd_snapshot_write(buf.data());
  std::vector<int16_t> f((buf.size() - 4) / 2);
  std::memcpy(f.data(), buf.data() + 4, buf.size() - 4);
  return f;
}

TEST(SpuCdAudio, OverfullRingKeepsTheNewestFrames) {
  reset_spu();
  auto f = cd_frames(400000, 0);
  // The ring holds 352,800 frames, so 400,000 - 352,800 = 47,200 are lost, and the first one held
  // is number 47,200.
  spu_cd_audio_push(f.data(), 400000);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 352800u);
  EXPECT_EQ(info.cd_overflow_frames, 47200u);
  // The frames of an oversized push that never enter the ring are left out of the push count. In
  // the second half below, all 10 frames enter and count, although 5 older ones make room for
  // them.
  EXPECT_EQ(info.cd_push_frames, 352800u);
  auto held = cd_section_frames();
  EXPECT_EQ(held[0], 47200 % 30000);
  EXPECT_EQ(held[1], 47200 / 30000);

  reset_spu();
  f = cd_frames(352795, 0);
  spu_cd_audio_push(f.data(), 352795);
  // Numbering continues from the first push, so the ring must end up holding frames 5 to 352,804
  // without a gap.
  f = cd_frames(10, 352795);
  spu_cd_audio_push(f.data(), 10);
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 352800u);
  EXPECT_EQ(info.cd_overflow_frames, 5u);
  held = cd_section_frames();
  EXPECT_EQ(held[0], 5);
  EXPECT_EQ(held[held.size() - 2], (352804) % 30000);

  spu_cd_audio_push(nullptr, 5);
  spu_cd_audio_push(f.data(), 0);
  spu_debug_info(&info);
  // Still 352,795 + 10: the null push and the empty push counted nothing.
  EXPECT_EQ(info.cd_push_frames, 352805u);
  spu_cd_audio_reset();
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames + info.cd_push_frames + info.cd_overflow_frames, 0u);
}

TEST(SpuCdAudio, ConsumedEveryFrameCapturedBeforeVolumeAndMixedWhenEnabled) {
  for (uint16_t enable : {0, 1}) {
    reset_spu(static_cast<uint16_t>(0x8000 | enable));
    W(0x1B0, 0x4000);
    W(0x1B2, 0x4000);
    const int16_t cd[] = {10000, -6000, 10000, -6000, 10000, -6000};
    spu_cd_audio_push(cd, 3);
    // Five frames against three pushed leave two without data. They count as underflow only when
    // CD audio is enabled, though the ring is drained either way.
    run_frames(5);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames, 0u);
    EXPECT_EQ(info.cd_underflow_frames, enable ? 2u : 0u);
    int16_t cap_l, cap_r;
    // The first frame's left sample lands at 0x000 and its right one at 0x400. Both keep their
    // full size, because capture comes before the CD volume.
    std::memcpy(&cap_l, spu_get_ram_ptr() + 0x000, 2);
    std::memcpy(&cap_r, spu_get_ram_ptr() + 0x400, 2);
    EXPECT_EQ(cap_l, 10000);
    EXPECT_EQ(cap_r, -6000);
    const auto out = pop_all();
    // Halved by the CD volume, then scaled by the main volume: 10000 gives 5000, then 4999.
    const int want_l = enable ? (((10000 * 0x4000) >> 15) * 0x7FFE) >> 15 : 0;
    // Shifting a negative product rounds down, so -6000 gives -3000 and stays -3000.
    const int want_r = enable ? (((-6000 * 0x4000) >> 15) * 0x7FFE) >> 15 : 0;
    EXPECT_EQ(out[0], want_l);
    EXPECT_EQ(out[1], want_r);
    // Index 6 is the left sample of the fourth frame, the first one after the pushed data ran out.
    EXPECT_EQ(out[6], 0);
  }
  // No underflow is counted before the first push.
  reset_spu(0x8001);
  run_frames(10);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_underflow_frames, 0u);
}

int gate_closed() { return 1; }

TEST(SpuOutputQueue, PopDropFlushOverflowAndGate) {
  reset_spu(0x8001);
  W(0x1B0, 0x7FFF);
  W(0x1B2, 0x7FFF);
  run_frames(30);
  std::vector<int16_t> dst(200);
  // Asking for more than is queued returns what there is, 30 frames here.
  EXPECT_EQ(spu_output_pop(dst.data(), 100), 30);
  EXPECT_EQ(spu_output_available(), 0);

  auto f = cd_frames(20000, 1000);
  spu_cd_audio_push(f.data(), 20000);
  // The drop counter runs on across tests and resets, so only the difference is compared.
  const uint64_t drops = spu_output_overflow_drops();
  run_frames(20000);
  EXPECT_EQ(spu_output_available(), 16384);
  EXPECT_EQ(spu_output_overflow_drops() - drops, 3616u);
  ASSERT_EQ(spu_output_pop(dst.data(), 1), 1);
  // 20,000 - 16,384 = 3,616 frames were dropped, and the numbering starts at 1000. The tolerance
  // covers the two volume steps, which each round down a little.
  EXPECT_NEAR(dst[0], 1000 + 3616, 3) << "the oldest frames were dropped";

  spu_output_drop(100);
  // 16,384 less the one popped and the 100 dropped.
  EXPECT_EQ(spu_output_available(), 16283);
  spu_output_drop(-5);
  EXPECT_EQ(spu_output_available(), 16283);
  spu_output_flush();
  EXPECT_EQ(spu_output_available(), 0);

  // While the callback returns nonzero, rendered frames do not enter the queue, but the CD ring is
  // still consumed.
  spu_set_output_gate(gate_closed);
  spu_cd_audio_push(f.data(), 100);
  run_frames(100);
  EXPECT_EQ(spu_output_available(), 0);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 0u) << "the SPU still advances";
  spu_set_output_gate(nullptr);
  run_frames(10);
  EXPECT_EQ(spu_output_available(), 10);
  // spu_init leaves the drop count alone.
  const uint64_t total = spu_output_overflow_drops();
  spu_init();
  EXPECT_EQ(spu_output_overflow_drops(), total);
}

TEST(SpuMod, SampleBanksPrivateVoicesAndBoundBanks) {
  reset_spu();
  std::vector<uint8_t> bank = encode_adpcm(std::vector<int16_t>(28 * 2, 8000), {0x04, 0x03});
  EXPECT_EQ(spu_register_sample_bank(5, bank.data(), static_cast<uint32_t>(bank.size())), 1);
  // Registering the same bytes again under the same number succeeds; different bytes under a
  // number in use are refused below.
  EXPECT_EQ(spu_register_sample_bank(5, bank.data(), static_cast<uint32_t>(bank.size())), 1);
  auto other = bank;
  other[7] ^= 1;
  EXPECT_EQ(spu_register_sample_bank(5, other.data(), static_cast<uint32_t>(other.size())), 0);
  // Numbers 0 and 32 fall outside the accepted range, and 17 bytes is not a whole number of
  // 16-byte blocks.
  EXPECT_EQ(spu_register_sample_bank(0, bank.data(), 32), 0);
  EXPECT_EQ(spu_register_sample_bank(32, bank.data(), 32), 0);
  EXPECT_EQ(spu_register_sample_bank(6, bank.data(), 17), 0);
  EXPECT_EQ(spu_register_sample_bank(6, nullptr, 32), 0);
  EXPECT_EQ(spu_bind_next_voice_bank(0, 6), 0) << "unregistered bank";
  EXPECT_EQ(spu_bind_next_voice_bank(24, 5), 0);

  // The values follow the order of a hardware voice's registers: left volume, right volume, pitch,
  // start address, then the envelope.
  const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0, 0, 0};
  EXPECT_EQ(spu_private_voice_play(2, 6, regs, 0), 0);
  EXPECT_EQ(spu_private_voice_play(2, 5, regs, 4), 0);
  // The refused calls must leave no private voice behind, which would show as the longer section,
  // 6,460 bytes.
  EXPECT_EQ(spu_snapshot_bytes(), 3316u);
  ASSERT_EQ(spu_private_voice_play(2, 5, regs, 2), 1);
  EXPECT_EQ(spu_snapshot_bytes(), 6460u);
  EXPECT_EQ(spu_private_voice_active(), 1u << 2);
  // Private voices read their bank only: SPU RAM at 0 is silent.
  run_frames(200);
  auto out = pop_all();
  EXPECT_NE(out[199 * 2], 0);
  EXPECT_EQ(R(0x19C), 0) << "private voices set no ENDX bit";
  spu_private_voice_stop(1u << 2);
  EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
  EXPECT_EQ(spu_private_voice_volume(2, 0, 0), 1);
  // Stopping does not end the voice at once; the active bit is checked only after it has had time
  // to release.
  run_frames(2000);
  EXPECT_EQ(spu_private_voice_active(), 0u);

  // A hardware voice bound to the bank plays from it once, then the binding clears.
  reset_spu();
  ASSERT_EQ(spu_register_sample_bank(5, bank.data(), static_cast<uint32_t>(bank.size())), 1);
  ASSERT_EQ(spu_bind_next_voice_bank(4, 5), 1);
  setup_voice(4, 0, 0x1000);
  key_on(4);
  run_frames(100);
  out = pop_all();
  EXPECT_NE(out[99 * 2], 0);
  auto s = snapshot();
  EXPECT_EQ(field<uint32_t>(s, voice_off(4) + kBankOff), 5u);
  // The field at offset 16 is the bank waiting for the next key-on. It is back to 0 while the
  // voice itself still plays from bank 5.
  EXPECT_EQ(field<uint32_t>(s, voice_off(4) + 16), 0u);
}

TEST(SpuSnapshot, SizesAndAcceptedLengths) {
  // There are two section sizes, without and with private voices, and each is accepted with or
  // without its last 4 bytes, the clock field: 3312 + 4 and 6456 + 4.
  for (uint32_t len : {3312u, 3316u, 6456u, 6460u}) EXPECT_EQ(spu_snapshot_len_ok(len), 1) << len;
  for (uint32_t len : {0u, 3311u, 3313u, 3320u, 6455u, 6461u}) EXPECT_EQ(spu_snapshot_len_ok(len), 0) << len;
  reset_spu();
  EXPECT_EQ(spu_snapshot_bytes(), 3316u);
  EXPECT_EQ(spu_snapshot_read(nullptr, 3316), 0);
}

// Plays a little scene: two voices, reverb, CD audio.
void scene() {
  reset_spu(0x8085);
  set_reverb_config();
  std::vector<int16_t> pcm(56);
  for (int i = 0; i < 56; ++i) pcm[i] = static_cast<int16_t>(12000 * std::sin(i * 0.224));
  put_ram(0x2000, encode_adpcm(pcm, {0x04, 0x03}));
  setup_voice(0, 0x2000, 0x0E00);
  setup_voice(9, 0x2000, 0x1300);
  W(0x198, 0x0201);
  W(0x188, 0x0201);
  W(0x1B0, 0x3000);
  W(0x1B2, 0x3000);
  // 3,000 frames outlast the 1,600 that the replay test renders, so the CD input never runs dry
  // there.
  auto f = cd_frames(3000, 0);
  spu_cd_audio_push(f.data(), 3000);
}

TEST(SpuSnapshot, RestoreReplaysTheSameOutput) {
  scene();
  // A frame takes 768 cycles, so this renders 700 frames and leaves 300 cycles pending, the value
  // the section must store.
  run_cycles(768 * 700 + 300);
  const auto snap = snapshot();
  const auto snap2 = snapshot();
  EXPECT_EQ(snap, snap2) << "no guest cycles in between: identical";
  EXPECT_EQ(field<uint32_t>(snap, 3312), 300u) << "cycles due at save time";
  // SPU RAM and the CD ring are not part of the main section. All three have to be carried over
  // for the output to match.
  const std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + 0x80000);
  const auto cd = cd_section_frames();
  std::vector<uint8_t> cd_buf(spu_cd_snapshot_bytes());
  spu_cd_snapshot_write(cd_buf.data());
  pop_all();
  // With the 300 cycles pending this completes exactly 900 frames.
  run_cycles(768 * 900 - 300);
  const auto first = pop_all();

  // Restore into a fresh SPU at another guest time.
  spu_init();
  // A different absolute time shows that the restore depends only on the stored remainder, not on
  // the clock at save time.
  psx_cycle_count = 5'000'000;
  std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
  ASSERT_EQ(spu_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
  ASSERT_EQ(spu_cd_snapshot_read(cd_buf.data(), static_cast<uint32_t>(cd_buf.size())), 1);
  spu_catch_up();  // the render clock restarts 300 cycles back
  run_cycles(768 * 900 - 300);
  EXPECT_EQ(pop_all(), first);
}

TEST(SpuSnapshot, ClockCarryFromTheStoredField) {
  reset_spu();
  auto s = snapshot();
  // More than one frame's worth: 1000 mod 768 leaves a carry of 232.
  set_field<uint32_t>(&s, 3312, 1000);
  psx_cycle_count = 100000;
  ASSERT_EQ(spu_snapshot_read(s.data(), 3316), 1);
  spu_catch_up();  // the clock starts at 100000 - 232
  SpuDebugInfo info;
  spu_debug_info(&info);
  const uint64_t frames = info.render_frames;
  // 232 + 535 = 767, one cycle short of a frame; the single cycle run next completes it.
  run_cycles(535);
  spu_debug_info(&info);
  EXPECT_EQ(info.render_frames, frames);
  run_cycles(1);
  spu_debug_info(&info);
  EXPECT_EQ(info.render_frames, frames + 1);

  // The older length has no clock field: no carry.
  psx_cycle_count = 200000;
  ASSERT_EQ(spu_snapshot_read(s.data(), 3312), 1);
  spu_catch_up();
  spu_debug_info(&info);
  const uint64_t f2 = info.render_frames;
  // With no carry, 767 cycles are one too few. A leftover carry of even one cycle would render a
  // frame here.
  run_cycles(767);
  spu_debug_info(&info);
  EXPECT_EQ(info.render_frames, f2);
}

TEST(SpuSnapshot, ShortSectionClearsPrivateVoices) {
  reset_spu();
  const auto hw_only = snapshot();
  std::vector<uint8_t> bank = encode_adpcm(std::vector<int16_t>(28, 8000), {0x03});
  ASSERT_EQ(spu_register_sample_bank(1, bank.data(), 16), 1);
  const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0, 0, 0};
  ASSERT_EQ(spu_private_voice_play(0, 1, regs, 0), 1);
  const auto with_private = snapshot();
  ASSERT_EQ(with_private.size(), 6460u);
  // The short form holds no private voices, so reading it must end the one playing and not leave
  // it running beside the restored state.
  ASSERT_EQ(spu_snapshot_read(hw_only.data(), 3316), 1);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  EXPECT_EQ(spu_snapshot_bytes(), 3316u);
  ASSERT_EQ(spu_snapshot_read(with_private.data(), 6460), 1);
  EXPECT_EQ(spu_private_voice_active(), 1u);
  // 6,456 bytes is the long form without the clock field; the private voices are still restored
  // from it.
  ASSERT_EQ(spu_snapshot_read(with_private.data(), 6456), 1);
  EXPECT_EQ(spu_private_voice_active(), 1u);
}

// A bad section is refused whole: nothing of it reaches the running SPU.
TEST(SpuSnapshot, InvalidSectionIsRefusedWithoutApplyingAnything) {
  scene();
  run_frames(300);
  std::vector<uint8_t> bank(32, 0);
  ASSERT_EQ(spu_register_sample_bank(1, bank.data(), 32), 1);
  const uint16_t regs[8] = {};
  ASSERT_EQ(spu_private_voice_play(0, 1, regs, 0), 1);
  const auto live = snapshot();
  ASSERT_EQ(live.size(), 6460u);

  // A donor section that differs in every early field.
  auto donor = live;
  // If a refused read had copied even part of this range, the comparison with the live image would
  // show it.
  for (size_t i = 0; i < 512; ++i) donor[i] ^= 0x55;
  const size_t priv0 = 3312 + 17;  // private voice 0's record
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
    int size;
  } cases[] = {
      {"bank 32", voice_off(23) + kBankOff, 32, 4},
      {"next bank 32", voice_off(23) + 16, 32, 4},
      {"position 29", voice_off(23) + kPositionOff, 29, 4},
      {"envelope phase 4", voice_off(23) + kEnvPhaseOff, 4, 1},
      {"transfer address 0x80000", kTransferAddrOff, 0x80000, 4},
      {"capture position 0x400", kCapturePosOff, 0x400, 4},
      {"private mode 4", 3312 + 16, 4, 1},
      {"private voice position 29", priv0 + kPositionOff, 29, 4},
      {"private voice bank 40", priv0 + kBankOff, 40, 4},
  };
  for (const Case& c : cases) {
    auto bad = donor;
    // One-byte fields are set singly, because a 4-byte write would also alter the fields after
    // them.
    if (c.size == 4) set_field<uint32_t>(&bad, c.offset, c.value);
    else bad[c.offset] = static_cast<uint8_t>(c.value);
    EXPECT_EQ(spu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), 0) << c.name;
    // The bad hardware voice is the last one, 23, so a reader that applied voices while checking
    // them would already have changed the earlier ones.
    EXPECT_EQ(snapshot(), live) << c.name << ": state changed by a refused section";
  }
  // The edges of each range are accepted.
  auto edge = live;
  set_field<uint32_t>(&edge, voice_off(3) + kPositionOff, 28);
  set_field<uint32_t>(&edge, kTransferAddrOff, 0x7FFFF);
  // The position moves in 2-byte steps through 0x400 bytes, which makes 0x3FE the last one.
  set_field<uint32_t>(&edge, kCapturePosOff, 0x3FE);
  edge[voice_off(3) + kEnvPhaseOff] = 3;
  EXPECT_EQ(spu_snapshot_read(edge.data(), static_cast<uint32_t>(edge.size())), 1);
}

TEST(SpuSnapshot, CdAudioSection) {
  reset_spu();
  uint8_t buf[8] = {2, 0, 0, 0, 0x34, 0x12, 0x78, 0x56};
  // The count is followed by 4 bytes per frame, so two frames need 4 + 2 * 4 = 12.
  EXPECT_EQ(spu_cd_snapshot_read(buf, 8), 0) << "count 2 needs 12 bytes";
  EXPECT_EQ(spu_cd_snapshot_read(buf, 3), 0);
  uint8_t huge[4];
  // One more than the ring can hold.
  const uint32_t too_many = 352801;
  std::memcpy(huge, &too_many, 4);
  EXPECT_EQ(spu_cd_snapshot_read(huge, 4), 0);
  buf[0] = 1;
  ASSERT_EQ(spu_cd_snapshot_read(buf, 8), 1);
  EXPECT_EQ(spu_cd_snapshot_bytes(), 8u);
  const auto held = cd_section_frames();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0], 0x1234);
  EXPECT_EQ(held[1], 0x5678);
}

TEST(SpuSnapshot, PartDigestsCoverTheImage) {
  scene();
  run_frames(10);
  uint32_t d[3];
  spu_snapshot_part_digests(d);
  const auto img = snapshot();
  // The three parts meet without a gap: 512 + 2736 = 3248, and 3248 + 68 = 3316, the whole
  // section.
  EXPECT_EQ(d[0], crc32_compute(img.data(), 512));
  EXPECT_EQ(d[1], crc32_compute(img.data() + 512, 2736));
  EXPECT_EQ(d[2], crc32_compute(img.data() + 3248, 68));
}

TEST(SpuDebug, QueriesReportTheState) {
  scene();
  W(0x190, 0x0004);
  W(0x1A4, 0x0100);
  run_frames(20);
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.ctrl, 0x8085u);
  EXPECT_EQ(g.active_mask, 0x201u);
  EXPECT_EQ(g.kon, 0x201u);
  EXPECT_EQ(g.eon, 0x201u);
  EXPECT_EQ(g.pmon, 4u);
  EXPECT_EQ(g.reverb_on, 1u);
  EXPECT_EQ(g.reverb_mbase, 0x70000u);
  // Global addresses are reported in bytes, 0x0100 * 8, while a voice's start address below stays
  // in 8-byte units.
  EXPECT_EQ(g.irq_addr, 0x800u);
  EXPECT_EQ(g.capture_pos, 40u);
  SpuVoiceState v;
  spu_get_voice_state(9, &v);
  EXPECT_EQ(v.active, 1u);
  EXPECT_EQ(v.pitch, 0x1300u);
  EXPECT_EQ(v.start_addr, 0x2000u / 8);
  // Twice the register value 0x3FFF; main_l further down is the register value itself.
  EXPECT_EQ(v.vol_cur_l, 0x7FFE);
  // The structure still holds voice 9's values, so reading inactive here shows that an index out
  // of range overwrites it.
  spu_get_voice_state(24, &v);
  EXPECT_EQ(v.active, 0u);
  uint8_t peek[16];
  // Only 8 bytes remain before the end of RAM, so the peek is cut short and does not wrap.
  EXPECT_EQ(spu_ram_peek(0x7FFF8, peek, 16), 8u);
  EXPECT_EQ(spu_ram_peek(0x80000, peek, 16), 0u);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.render_frames, 20u);
  EXPECT_EQ(info.main_l, 0x3FFF);
  EXPECT_GT(info.peak, 0u);
  spu_event_reset();
  EXPECT_EQ(spu_event_total(), 0u);
}

}  // namespace

namespace {

// Restored fields at the ends of their types render without overflow (found
// by fuzzing the section reader).
TEST(SpuSnapshot, ExtremeRestoredValuesRenderSafely) {
  reset_spu(0x8000 | 0x80 | (15 << 10));
  auto s = snapshot();
  set_field<uint16_t>(&s, 0x1AA, 0x8085);
  set_field<int32_t>(&s, 3271, INT32_MIN);  // noise timer
  set_field<int32_t>(&s, 3280, INT32_MAX);  // reverb input held
  set_field<int32_t>(&s, 3284, INT32_MIN);
  set_field<int32_t>(&s, 3288, INT32_MAX);  // reverb output
  set_field<int32_t>(&s, 3292, INT32_MIN);
  s[3279] = 1;                             // next frame runs the reverb
  // These fields have no range check, so the section is accepted and the mixer has to cope with
  // the values.
  ASSERT_EQ(spu_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  spu_catch_up();
  run_frames(4);
  const auto out = pop_all();
  ASSERT_EQ(out.size(), 8u);
  // The sum clamps to 32767 before the main volume, giving 32765; the right side clamps to -32768
  // and gives -32766.
  EXPECT_EQ(out[0], (32767 * 0x7FFE) >> 15) << "a huge reverb output clamps";
  EXPECT_EQ(out[1], (-32768 * 0x7FFE) >> 15);
}

}  // namespace
