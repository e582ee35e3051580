// Splitting generated code so that the host compiler's time stays bounded.
//
// The compiler's time for one C++ function grows faster than the function's
// size, so a guest function of thousands of instructions, written as one
// C++ function, can take it minutes or hours. A large guest function is
// therefore written in parts: each part holds a run of its blocks in address
// order, cut only at block starts, and a small driver function (which keeps
// the guest function's name and its dispatch rows) runs the part that holds
// the block where execution goes on. A transfer to a block of another part
// happens exactly where the whole function would have jumped to that block
// (after the same flush and interrupt check, or by running on into it), so
// the guest sees the same registers, cycles, exceptions and polls.
//
// The functions, parts and drivers of an image are then spread over a
// number of C++ units of about equal size, which the build compiles in
// parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace recomp {

// A guest function is split when it holds more instructions than this.
constexpr size_t kSplitAbove = 768;
// The size a part is filled up to (in guest instructions).
constexpr size_t kPartInstructions = 256;

// One part: the block starts it holds, in address order. It holds the
// instructions from its first block start up to the next part's first one.
struct FunctionPart {
  std::vector<uint32_t> starts;
  size_t instructions = 0;
};

// A backward branch or jump of the function: from the transfer at `from`
// to the block start `to` (to <= from). The blocks from `to` up to `from`
// are a loop.
struct LoopSpan {
  uint32_t to, from;
};

// The parts of a function whose instructions are `code` and whose block
// starts are `starts` (each a member of code, the lowest instruction among
// them), in address order; a block is never cut. A part ends at the block
// start, among those where it holds fill / 2 to 3 * fill / 2 instructions,
// that lies inside the fewest of the loops (of those, the one nearest fill):
// a loop is kept whole in one part when it fits, so that its rounds never
// cross parts.
// One part when the function holds at most `above` instructions.
std::vector<FunctionPart> plan_parts(const std::set<uint32_t>& code, const std::set<uint32_t>& starts,
                                     const std::vector<LoopSpan>& loops = {}, size_t above = kSplitAbove,
                                     size_t fill = kPartInstructions);

// The line that separates the pieces of an emitted text that may go to
// different units (functions, parts, drivers).
extern const char* const kUnitBreak;

// Cuts an emitted text at its unit breaks.
std::vector<std::string> unit_pieces(const std::string& text);

// Spreads pieces in order over n units of about equal size, each starting
// with head; the last unit also ends with tail.
std::vector<std::string> spread_units(const std::vector<std::string>& pieces, uint32_t n, const std::string& head,
                                      const std::string& tail = std::string());

}  // namespace recomp
