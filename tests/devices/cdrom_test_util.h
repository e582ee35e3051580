// Shared fixture of the CD-ROM controller tests: discs from the disc builder,
// guest time driven through psx_cycle_count and cdrom_advance, interrupts
// observed in I_STAT, CD audio read back from the SPU's CD-audio ring.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "tests/support/disc_builder.h"

namespace cdtest {

constexpr uint32_t kStatus = 0x1F801800, kReg1 = 0x1F801801, kReg2 = 0x1F801802, kReg3 = 0x1F801803;

struct Response {
  int type = 0;  // 0: none arrived
  std::vector<uint8_t> bytes;
  uint64_t at = 0;  // cycle at which interrupt 2 was raised
};

inline uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }
inline std::vector<uint8_t> msf_params(int lba) {
  const int a = lba + 150;
  return {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
}

// The cooked test volume as raw Mode 2 sectors, with room for extra sectors.
inline disc_builder::Bytes raw_volume(uint32_t min_sectors = 64) {
  disc_builder::IsoSpec spec = disc_builder::default_spec();
  spec.min_sectors = min_sectors;
  return disc_builder::to_raw_mode2(disc_builder::build_iso(spec));
}
inline disc_builder::Bytes cooked_volume(uint32_t min_sectors = 64) {
  disc_builder::IsoSpec spec = disc_builder::default_spec();
  spec.min_sectors = min_sectors;
  return disc_builder::build_iso(spec);
}

class CdromTest : public ::testing::Test {
 public:
  void SetUp() override {
    psx_cycle_count = 0;
    spu_init();
    i_stat = 0;
    i_mask = 0;
    cdrom_init(nullptr);
  }

  void mount(const std::filesystem::path& p) {
    cdrom_init(p.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1) << p;
  }
  std::filesystem::path write(const std::string& name, const disc_builder::Bytes& bytes) {
    const auto p = dir_ / name;
    disc_builder::write_file(p, bytes);
    return p;
  }

  // Advances guest time by n cycles, stepping on every controller deadline.
  void run(uint64_t n) {
    while (n > 0) n -= step(n);
  }
  // One step of at most limit cycles to the next deadline; a deadline due now
  // gets one advance of 0 cycles first. Returns the cycles stepped.
  uint64_t step(uint64_t limit) {
    const uint64_t d = cdrom_cycles_to_irq(0xFF);
    if (d == 0 && zero_step_at_ != psx_cycle_count) {
      zero_step_at_ = psx_cycle_count;
      cdrom_advance(0);
      return 0;
    }
    const uint64_t k = std::max<uint64_t>(1, std::min<uint64_t>(d, limit));
    psx_cycle_count += k;
    cdrom_advance(static_cast<uint32_t>(k));
    return k;
  }
  uint64_t zero_step_at_ = ~0ull;

  void command(uint8_t cmd, const std::vector<uint8_t>& params = {}) {
    cdrom_write(kStatus, 0);
    for (uint8_t p : params) cdrom_write(kReg2, p);
    cdrom_write(kReg1, cmd);
  }

  // Waits (at most limit cycles) for interrupt 2 and reads the response.
  Response wait(uint64_t limit = 200000000) {
    Response r;
    const uint64_t end = psx_cycle_count + limit;
    while (!(i_stat & 4) && psx_cycle_count < end) step(end - psx_cycle_count);
    if (!(i_stat & 4)) return r;
    r.at = psx_cycle_count;
    cdrom_write(kStatus, 1);
    r.type = cdrom_read(kReg3) & 7;
    while (cdrom_read(kStatus) & 0x20) r.bytes.push_back(cdrom_read(kReg1));
    return r;
  }
  void ack() {
    cdrom_write(kStatus, 1);
    cdrom_write(kReg3, 0x1F);
    i_stat &= ~4u;
  }
  Response wait_ack(uint64_t limit = 200000000) {
    Response r = wait(limit);
    if (r.type != 0) ack();
    return r;
  }
  // Command, its first response acknowledged.
  Response exec(uint8_t cmd, const std::vector<uint8_t>& params = {}) {
    command(cmd, params);
    return wait_ack();
  }
  void request_data() {
    cdrom_write(kStatus, 0);
    cdrom_write(kReg3, 0x80);
  }
  uint8_t getstat() { return exec(0x01).bytes.at(0); }

  // The frames now held in the SPU's CD-audio ring, oldest first.
  static std::vector<int16_t> ring() {
    std::vector<uint8_t> buf(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(buf.data());
    uint32_t count;
    std::memcpy(&count, buf.data(), 4);
    std::vector<int16_t> frames(count * 2);
    if (count > 0) std::memcpy(frames.data(), buf.data() + 4, count * 4);
    return frames;
  }

  disc_builder::TempDir dir_;
};

}  // namespace cdtest
