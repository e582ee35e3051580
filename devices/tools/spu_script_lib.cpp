/*
 * Turns a text script into 44,100 Hz stereo samples by driving the SPU emulation in-process, then
 * stores such samples as a WAV file. The run function resets the guest clock and the SPU, reads
 * one command per line, and pokes registers, SPU RAM or the CD input. Those commands take no guest
 * time; output appears when a wait or ms command moves the global cycle counter and drains the
 * SPU. Clock and SPU are process-wide state, so two runs must not overlap.
 */
#include "devices/tools/spu_script_lib.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/psx_cycles.h"
#include "devices/spu.h"

// Keep this text in step with the checks in spu_script_run, which enforce the same ranges and
// argument counts. In the example, 440 x 56 / 44100 x 4096 is 2288.5, rounded to 2289 = 0x08F1.
const char* const kSpuScriptHelp =
    "usage: spu_script SCRIPT OUT.wav\n"
    "\n"
    "Plays a register script on the sound processor and writes the output as a\n"
    "16-bit stereo 44,100 Hz WAV file.\n"
    "\n"
    "Script: one command per line; '#' starts a comment; numbers are decimal or\n"
    "0x-prefixed hex. The SPU starts reset, with the guest clock at 0.\n"
    "  reg ADDR VALUE          write VALUE to the register at ADDR: a full address\n"
    "                          0x1F801C00-0x1F801DFF or an offset 0x000-0x1FF\n"
    "  wait FRAMES             render FRAMES output frames (44,100 per second)\n"
    "  ms MILLISECONDS         render that much time\n"
    "  ram ADDR FILE           load FILE (raw ADPCM blocks) into SPU RAM at byte\n"
    "                          ADDR; a relative FILE is taken from the script's folder\n"
    "  tone ADDR PERIOD BLOCKS [AMPLITUDE]\n"
    "                          encode a looping sine of PERIOD samples per cycle as\n"
    "                          BLOCKS ADPCM blocks (28 samples each) at byte ADDR;\n"
    "                          amplitude 0-32767, default 16000\n"
    "  cd HZ MILLISECONDS [AMPLITUDE]\n"
    "                          push a CD-audio sine of HZ (left) and HZ x 1.5 (right)\n"
    "\n"
    "Example: a 440 Hz tone on voice 0 for one second, then released.\n"
    "  reg 0x1AA 0x8000        # SPU on\n"
    "  reg 0x180 0x3FFF        # main volume\n"
    "  reg 0x182 0x3FFF\n"
    "  tone 0x1000 56 2        # one cycle per 56 samples\n"
    "  reg 0x000 0x3FFF        # voice 0 volume\n"
    "  reg 0x002 0x3FFF\n"
    "  reg 0x004 0x08F1        # pitch: 440 x 56 / 44100 x 4096 = 2289\n"
    "  reg 0x006 0x0200        # start address 0x1000 / 8\n"
    "  reg 0x008 0x00FF        # ADSR\n"
    "  reg 0x00A 0x0000\n"
    "  reg 0x188 0x0001        # key on\n"
    "  ms 1000\n"
    "  reg 0x18C 0x0001        # key off\n"
    "  ms 200\n";

namespace {

// Accepts a word when the whole of it is one unsigned number that fits 64 bits; *out is left alone
// on failure.
bool parse_number(const std::string& s, uint64_t* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the result, so "-1" would become a huge value; the
  // explicit test rejects it. The end checks refuse words such as "12x".
  if (errno != 0 || end == s.c_str() || *end != '\0' || s[0] == '-') return false;
  *out = v;
  return true;
}

// Filter-0 ADPCM blocks for a looping sine; the first block marks the loop
// start, the last loops back.
std::vector<uint8_t> encode_tone(uint32_t period, uint32_t blocks, int amplitude) {
  // Must start zeroed, because the nibbles are ORed in below.
  std::vector<uint8_t> out(static_cast<size_t>(blocks) * 16, 0);
  for (uint32_t b = 0; b < blocks; ++b) {
    int16_t pcm[28];
    int peak = 0;
    for (int i = 0; i < 28; ++i) {
      const double t = static_cast<double>(b * 28 + i) / period;
      pcm[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * t)));
      peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    }
    // Finds the smallest scale 2^k at which the block's peak fits a nibble's positive limit of 7.
    // A peak of 100 gives k = 4, since 7 x 8 = 56 is too small and 7 x 16 = 112 is enough.
    int k = 0;
    while (k < 12 && peak > 7 * (1 << k)) ++k;
    uint8_t* blk = &out[b * 16];
    // The decoder places a nibble in the top four bits and shifts right by this value, so 12 - k
    // restores the 2^k scale. The zero high bits select filter 0, which uses no previous samples.
    blk[0] = static_cast<uint8_t>(12 - k);
    // With a single block both conditions hold, and the flags combine to 0x07.
    blk[1] = static_cast<uint8_t>((b == 0 ? 0x04 : 0) | (b + 1 == blocks ? 0x03 : 0));
    for (int i = 0; i < 28; ++i) {
      long nib = std::lround(static_cast<double>(pcm[i]) / (1 << k));
      // Needed for peaks above 28672, where k has stopped at 12: 32767 / 4096 rounds to 8, which
      // as a signed nibble would read as -8.
      nib = std::max(-8L, std::min(7L, nib));
      // The earlier sample of each pair goes in the low nibble. Masking keeps the two's complement
      // form, so -3 is stored as 0xD.
      blk[2 + i / 2] |= static_cast<uint8_t>((nib & 0xF) << ((i & 1) * 4));
    }
  }
  return out;
}

// Advances the guest clock by the requested frames in steps of at most 4096, emptying the SPU's
// output after each step, and appends to *out.
void render(uint64_t frames, std::vector<int16_t>* out) {
  while (frames > 0) {
    const uint64_t step = std::min<uint64_t>(frames, 4096);
    // One output frame lasts 768 CPU cycles (33,868,800 / 44,100). The clock has to move before
    // the catch-up call, which works from it.
    psx_cycle_count += step * 768;
    spu_catch_up();
    const int n = spu_output_available();
    const size_t at = out->size();
    // Two samples per frame. The write pointer is formed after the resize, since growing the
    // vector may move its storage.
    out->resize(at + static_cast<size_t>(n) * 2);
    spu_output_pop(out->data() + at, n);
    frames -= step;
  }
}

}  // namespace

// Stops at the first bad line; *out then still holds what earlier lines rendered. A script without
// wait or ms succeeds with empty output.
bool spu_script_run(const std::string& text, const std::string& base_dir,
                    std::vector<int16_t>* out, std::string* error) {
  constexpr uint64_t kMaxFrames = 44100ull * 60 * 10;  // ten minutes of output
  // The clock is zeroed before the SPU is initialised, so that a previous run's time does not
  // carry into this one.
  psx_cycle_count = 0;
  spu_init();
  spu_catch_up();
  out->clear();
  uint64_t total_frames = 0;
  std::istringstream lines(text);
  std::string line;
  int line_no = 0;
  // Returns false so that callers can write "return fail(...)"; line_no is captured by reference
  // and gives the line being read, counted from 1.
  auto fail = [&](const std::string& msg) {
    *error = "line " + std::to_string(line_no) + ": " + msg;
    return false;
  };
  while (std::getline(lines, line)) {
    ++line_no;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.empty()) continue;
    const std::string& cmd = w[0];
    // Numbers are parsed before the command is recognised, so an unknown command with a
    // non-numeric argument is reported as a bad number. n[0] corresponds to w[1].
    std::vector<uint64_t> n;
    const size_t numeric = cmd == "ram" ? 2 : w.size();
    for (size_t i = 1; i < numeric; ++i) {
      uint64_t v;
      if (!parse_number(w[i], &v)) return fail("'" + w[i] + "' is not a number");
      n.push_back(v);
    }
    if (cmd == "reg") {
      if (w.size() != 3) return fail("usage: reg ADDR VALUE");
      uint64_t addr = n[0];
      // Offsets become full addresses: 0x1AA turns into 0x1F801DAA. The 64-bit range check comes
      // before the narrowing cast, so an oversized address cannot wrap into range.
      if (addr < 0x200) addr += 0x1F801C00;
      if (addr < 0x1F801C00 || addr > 0x1F801DFF) return fail("register address out of range");
      if (n[1] > 0xFFFF) return fail("register value above 0xFFFF");
      spu_write(static_cast<uint32_t>(addr), static_cast<uint16_t>(n[1]));
    } else if (cmd == "wait" || cmd == "ms") {
      if (w.size() != 2) return fail("usage: " + cmd + (cmd == "ms" ? " MILLISECONDS" : " FRAMES"));
      // 44.1 frames per millisecond, rounded down for each command: ms 1 gives 44 frames, ms 1000
      // gives 44,100.
      const uint64_t frames = cmd == "ms" ? n[0] * 441 / 10 : n[0];
      // Testing n[0] itself also catches values so large that the multiplication by 441 wrapped.
      // Exactly ten minutes, ms 600000, still passes.
      if (n[0] > kMaxFrames || total_frames + frames > kMaxFrames)
        return fail("the script renders more than ten minutes");
      total_frames += frames;
      render(frames, out);
    } else if (cmd == "ram") {
      if (w.size() != 3) return fail("usage: ram ADDR FILE");
      // Has to precede the size check below, whose subtraction would wrap for an address beyond
      // the end of RAM.
      if (n[0] >= spu_get_ram_bytes()) return fail("SPU RAM address out of range");
      std::string path = w[2];
      if (!path.empty() && path[0] != '/' && !base_dir.empty()) path = base_dir + "/" + path;
      std::ifstream f(path, std::ios::binary);
      if (!f) return fail("cannot open '" + path + "'");
      std::vector<char> data{std::istreambuf_iterator<char>(f), {}};
      if (data.size() > spu_get_ram_bytes() - n[0]) return fail("'" + path + "' does not fit in SPU RAM there");
      std::memcpy(spu_get_ram_ptr() + n[0], data.data(), data.size());
    } else if (cmd == "tone") {
      if (w.size() != 4 && w.size() != 5) return fail("usage: tone ADDR PERIOD BLOCKS [AMPLITUDE]");
      const uint64_t amp = w.size() == 5 ? n[3] : 16000;
      // A period of at least 2 keeps the sine at or below half the sample rate and rules out a
      // division by zero in encode_tone.
      if (n[1] < 2 || n[1] > 100000) return fail("period must be 2-100000 samples");
      if (n[2] < 1 || n[0] + n[2] * 16 > spu_get_ram_bytes()) return fail("tone does not fit in SPU RAM");
      if (amp > 32767) return fail("amplitude above 32767");
      const auto blocks = encode_tone(static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2]),
                                      static_cast<int>(amp));
      std::memcpy(spu_get_ram_ptr() + n[0], blocks.data(), blocks.size());
    } else if (cmd == "cd") {
      if (w.size() != 3 && w.size() != 4) return fail("usage: cd HZ MILLISECONDS [AMPLITUDE]");
      const uint64_t amp = w.size() == 4 ? n[2] : 16000;
      if (amp > 32767) return fail("amplitude above 32767");
      if (n[0] > 22050) return fail("frequency above 22050 Hz");
      if (n[1] > 8000) return fail("at most 8000 ms of CD audio at once");
      // At the 8000 ms limit this is 352,800 frames, well inside int.
      const int frames = static_cast<int>(n[1] * 441 / 10);
      std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
      for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        // Phase starts at zero for each cd command. The amplitude limit checked above keeps the
        // product within int16_t.
        pcm[i * 2] = static_cast<int16_t>(amp * std::sin(2 * M_PI * n[0] * t));
        pcm[i * 2 + 1] = static_cast<int16_t>(amp * std::sin(2 * M_PI * n[0] * 1.5 * t));
      }
      spu_cd_audio_push(pcm.data(), frames);
    } else {
      return fail("unknown command '" + cmd + "'");
    }
  }
  return true;
}

bool spu_script_write_wav(const std::string& path, const std::vector<int16_t>& pcm,
                          std::string* error) {
  // Writing beside the target and renaming at the end leaves an existing file at path untouched if
  // writing fails.
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot write '" + tmp + "': " + std::strerror(errno);
    return false;
  }
  // Both helpers write the host's byte order, which matches the little-endian WAV format on
  // little-endian machines.
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  const uint32_t data_bytes = static_cast<uint32_t>(pcm.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own 8-byte chunk header: 44 header bytes minus 8 is 36.
  u32(36 + data_bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(data_bytes);
  const size_t written = std::fwrite(pcm.data(), 2, pcm.size(), f);
  const bool ok = written == pcm.size() && std::fflush(f) == 0;
  // fclose comes first in the condition so the file is closed even when an earlier write failed;
  // it can also report a late write error itself.
  if (std::fclose(f) != 0 || !ok) {
    std::remove(tmp.c_str());
    *error = "cannot write '" + tmp + "'";
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    *error = "cannot rename '" + tmp + "' to '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}
