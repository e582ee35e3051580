/*
 * Writes the final state of a guest run to a file as a fixed sequence of length-prefixed blobs,
 * reads it back into a RunEnd and compares two such states. The child process that ran the guest
 * writes the file and the parent reads it, so the blob order in the writer and the reader must
 * stay the same. The digests follow one further fixed order, shared with the name table used in
 * failure messages.
 */
#include "tests/state/continuation_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "state/netplay_state_digest.h"

namespace state_test {

namespace {
// Names by position: seven core parts, five single digests and five SIO parts, 17 in all. A digest
// added to the writer needs its name at the same index.
const char* const kDigestNames[] = {"cpu", "clk", "tim", "ram", "dirty", "mod", "core", "av",  "aux",
                                    "cd",  "spad", "dma", "sioR", "sioP", "sioM", "sioT", "sioTail"};

// The length is written in host byte order, which suffices because the same program reads it back.
void put_blob(std::ofstream& f, const void* p, uint64_t n) {
  f.write(reinterpret_cast<const char*>(&n), 8);
  f.write(static_cast<const char*>(p), std::streamsize(n));
}

// At the end of the file the length stays 0 and the blob comes back empty.
std::vector<uint8_t> get_blob(std::ifstream& f) {
  uint64_t n = 0;
  f.read(reinterpret_cast<char*>(&n), 8);
  std::vector<uint8_t> v(n);
  f.read(reinterpret_cast<char*>(v.data()), std::streamsize(n));
  return v;
}
}  // namespace

void prepare_devices() {
  gr_set_backend(0);
  gpu_init();
  dma_init();
  mdec_init();
  sio_init();
  spu_init();
  cdrom_init(nullptr);
}

void write_run_end(const std::string& path, const CPUState* ctx, const std::string& tty, uint64_t interpreted) {
  // Brings the SPU up to the current cycle first; otherwise its RAM and digests could depend on
  // when it last ran.
  spu_catch_up();
  std::ofstream f(path, std::ios::binary);
  put_blob(f, ctx, PSX_CPU_SECTION_BYTES);
  const uint64_t cycles = psx_get_cycle_count();
  put_blob(f, &cycles, 8);
  put_blob(f, memory_get_ram_ptr(), memory_get_ram_bytes());
  put_blob(f, gpu_get_vram(), 1024 * 512 * 2);
  put_blob(f, spu_get_ram_ptr(), spu_get_ram_bytes());
  CPUState copy = *ctx;
  // The core digest is taken with pc cleared, on a copy; the real pc is still compared through the
  // CPU blob.
  copy.pc = 0;
  NetplayCoreDigestParts parts;
  netplay_core_digest_parts(&copy, &parts);
  std::vector<uint32_t> d = {parts.cpu, parts.clk, parts.tim, parts.ram, parts.dirty, parts.mod, parts.core,
                             netplay_av_digest(), netplay_aux_digest(), netplay_cdrom_digest(),
                             netplay_spad_digest(), netplay_dma_digest()};
  uint32_t sio[5];
  netplay_sio_digest_parts(sio);
  d.insert(d.end(), sio, sio + 5);
  put_blob(f, d.data(), d.size() * 4);
  put_blob(f, tty.data(), tty.size());
  put_blob(f, &interpreted, 8);
}

RunEnd read_run_end(const std::string& path) {
  RunEnd e;
  std::ifstream f(path, std::ios::binary);
  // Without a file the result is an empty RunEnd.
  if (!f) return e;
  e.cpu = get_blob(f);
  const std::vector<uint8_t> c = get_blob(f);
  if (c.size() == 8) std::memcpy(&e.cycles, c.data(), 8);
  e.ram = get_blob(f);
  e.vram = get_blob(f);
  e.spu_ram = get_blob(f);
  const std::vector<uint8_t> d = get_blob(f);
  e.digests.resize(d.size() / 4);
  std::memcpy(e.digests.data(), d.data(), e.digests.size() * 4);
  const std::vector<uint8_t> t = get_blob(f);
  e.tty.assign(t.begin(), t.end());
  const std::vector<uint8_t> n = get_blob(f);
  if (n.size() == 8) std::memcpy(&e.interpreted, n.data(), 8);
  return e;
}

void expect_same_end(const RunEnd& want, const RunEnd& got, const char* what) {
  ASSERT_EQ(want.cpu.size(), got.cpu.size()) << what;
  // Compares word by word, so that a failure names the register slot: byte offset 128 is reported
  // as word 32.
  for (size_t i = 0; i < want.cpu.size(); i += 4) {
    uint32_t a = 0, b = 0;
    std::memcpy(&a, &want.cpu[i], 4);
    std::memcpy(&b, &got.cpu[i], 4);
    EXPECT_EQ(a, b) << what << ": CPU word " << i / 4;
  }
  EXPECT_EQ(want.cycles, got.cycles) << what;
  EXPECT_TRUE(want.ram == got.ram) << what << ": RAM";
  EXPECT_TRUE(want.vram == got.vram) << what << ": VRAM";
  if (want.spu_ram != got.spu_ram && want.spu_ram.size() == got.spu_ram.size()) {
    size_t first = 0, last = 0, n = 0;
    for (size_t i = 0; i < want.spu_ram.size(); ++i)
      if (want.spu_ram[i] != got.spu_ram[i]) {
        // The first difference sets the start and each one moves the end, so one message gives the
        // count and range instead of a failure per byte.
        if (n++ == 0) first = i;
        last = i;
      }
    ADD_FAILURE() << what << ": SPU RAM differs in " << n << " bytes from 0x" << std::hex << first << " to 0x"
                  << last;
  }
  ASSERT_EQ(want.digests.size(), got.digests.size()) << what;
  for (size_t i = 0; i < want.digests.size(); ++i)
    EXPECT_EQ(want.digests[i], got.digests[i]) << what << ": digest " << kDigestNames[i];
}

}  // namespace state_test
