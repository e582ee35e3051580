// libFuzzer target: a memory-card image file from outside. The first byte
// chooses how the rest becomes the card file: as it stands (any size, so
// the size check meets every length), or laid over a blank card from its
// first byte on (always one card's size, so that short inputs reach the
// directory and the card protocol). The file is looked at without binding
// it, then bound to slot 1 and read through the serial port's card
// protocol; one frame is written back and must reach the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"

namespace {

constexpr size_t kCard = MEMCARD_SIZE;

std::string s_dir;

// The run's folder goes when the fuzzer ends.
void remove_dir() {
  std::remove((s_dir + "/card1.mcd").c_str());
  std::remove((s_dir + "/card1.mcd.tmp").c_str());
  ::rmdir(s_dir.c_str());
}

// One byte exchanged with the selected port.
uint8_t xchg(uint8_t b) {
  sio_write(0x1F801040, b);
  sio_advance(1300);
  return static_cast<uint8_t>(sio_read(0x1F801040));
}

void select_card() {
  sio_write(0x1F80104A, 0x0000);
  sio_write(0x1F80104A, 0x1003);
}

// Reads frame through the protocol: the data, and whether the end byte was
// 'G' with the checksum right.
bool read_frame(uint16_t frame, uint8_t out[128]) {
  select_card();
  const uint8_t head[] = {0x81, 'R', 0, 0, uint8_t(frame >> 8), uint8_t(frame), 0, 0, 0, 0};
  for (uint8_t b : head) xchg(b);
  uint8_t sum = uint8_t(frame >> 8) ^ uint8_t(frame);
  for (int i = 0; i < 128; ++i) sum ^= out[i] = xchg(0);
  const bool ok = xchg(0) == sum && xchg(0) == 'G';
  sio_write(0x1F80104A, 0x0000);
  return ok;
}

// Writes frame through the protocol; the end byte.
uint8_t write_frame(uint16_t frame, const uint8_t in[128]) {
  select_card();
  const uint8_t head[] = {0x81, 'W', 0, 0, uint8_t(frame >> 8), uint8_t(frame)};
  for (uint8_t b : head) xchg(b);
  uint8_t sum = uint8_t(frame >> 8) ^ uint8_t(frame);
  for (int i = 0; i < 128; ++i) {
    sum ^= in[i];
    xchg(in[i]);
  }
  xchg(sum);
  xchg(0);
  xchg(0);
  const uint8_t end = xchg(0);
  sio_write(0x1F80104A, 0x0000);
  return end;
}

std::vector<uint8_t> read_back(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (s_dir.empty()) {
    // On a memory file system where there is one: every input writes a card.
    char tmpl[] = "/dev/shm/velk_memcard_fuzz_XXXXXX";
    char tmpl2[] = "/tmp/velk_memcard_fuzz_XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (d == nullptr) d = ::mkdtemp(tmpl2);
    if (d == nullptr) std::abort();
    s_dir = d;
    std::atexit(remove_dir);
  }
  if (size == 0) return 0;
  std::vector<uint8_t> file;
  if ((data[0] & 1) == 0) {
    file.assign(data + 1, data + size);
  } else {
    file.resize(kCard);
    memcard_format(file.data());
    std::memcpy(file.data(), data + 1, std::min(size - 1, kCard));
  }
  const std::string path = s_dir + "/card1.mcd";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!file.empty() && std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::abort();
  std::fclose(f);

  MemcardSummary summary;
  if (memcard_summary_path(path.c_str(), &summary) != 0 || summary.exists != 1) std::abort();
  if (summary.bytes_read != std::min(file.size(), kCard) || summary.total_blocks != 15 ||
      summary.used_blocks < 0 || summary.used_blocks > 15)
    std::abort();

  const MemcardSlotConfig cfg = {path.c_str(), 1, nullptr, 0};
  memcard_init_slots(nullptr, &cfg);
  const bool whole = file.size() == kCard;
  if (memcard_is_present(0) != (whole ? 1 : 0)) std::abort();
  sio_init();
  if (!whole) {
    // Refused: never written.
    if (read_back(path) != file) std::abort();
    return 0;
  }
  // The directory and one frame the input names read back as the file holds
  // them.
  uint8_t got[128];
  const uint16_t pick = size > 2 ? uint16_t((data[1] | data[2] << 8) & 0x3FF) : 64;
  for (uint16_t frame : {uint16_t(0), uint16_t(1), uint16_t(15), uint16_t(63), pick}) {
    if (!read_frame(frame, got) || std::memcmp(got, file.data() + frame * 128u, 128) != 0) std::abort();
  }
  // A frame written through the protocol is answered 'G' and is in the file.
  uint8_t frame_data[128];
  for (int i = 0; i < 128; ++i) frame_data[i] = uint8_t(file[(pick * 128u + 64 + i) % kCard] ^ 0x5A);
  if (write_frame(pick, frame_data) != 'G') std::abort();
  std::memcpy(file.data() + pick * 128u, frame_data, 128);
  if (read_back(path) != file) std::abort();
  return 0;
}
