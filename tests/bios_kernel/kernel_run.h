// The program booting one guest program of tests/guest on its own BIOS,
// headless, in a private folder that also holds the memory-card files:
// what the program printed, how the run ended and what the cards hold
// afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/disc_builder.h"
#include "tests/support/process_runner.h"

namespace kernel_run {

struct Options {
  // Card files to put in the folder before the run ("card1.mcd",
  // "card2.mcd"); a slot without one gets a blank card from the program.
  std::map<std::string, std::vector<uint8_t>> cards;
  // PSX_HOLD_PADS: the active-low button word the host holds on port 1.
  std::optional<std::string> hold_pads;
  // settings.toml beside the program, when not empty.
  std::string settings;
  // PSX_BIOS_HLE: the runtime serving the event calls instead of the
  // kernel (the kernel's own deliveries reach the same event blocks).
  bool call_emulation = false;
};

struct Run {
  process_runner::Result result;
  std::string console;
  // The card files after the run (empty when missing).
  std::vector<uint8_t> card1, card2;
};

Run boot(const std::string& program, const Options& options);

// The 128-byte frame of a card image.
std::vector<uint8_t> frame(const std::vector<uint8_t>& card, uint32_t sector);
// Whether the frame's last byte is the XOR of the others.
bool frame_sealed(const std::vector<uint8_t>& card, uint32_t sector);

}  // namespace kernel_run
