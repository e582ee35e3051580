/*
 * Decides how generated code is cut up, in two independent stages. plan_parts groups a large
 * function's blocks into parts by walking the ordered sets of instruction and block addresses.
 * Later, unit_pieces cuts the emitted text at kUnitBreak lines, and spread_units deals those
 * pieces out to units in order.
 */
#include "tools/recompiler/split.h"

namespace recomp {

const char* const kUnitBreak = "//@@unit@@\n";

std::vector<FunctionPart> plan_parts(const std::set<uint32_t>& code, const std::set<uint32_t>& starts,
                                     const std::vector<LoopSpan>& loops, size_t above, size_t fill) {
  std::vector<FunctionPart> parts;
  if (code.size() <= above || starts.empty()) {
    FunctionPart p;
    p.starts.assign(starts.begin(), starts.end());
    p.instructions = code.size();
    parts.push_back(std::move(p));
    return parts;
  }
  // Each block: its start, its instructions up to the next block start, and
  // the loops a cut in front of it would cross.
  struct Block {
    uint32_t start;
    size_t size, depth;
  };
  std::vector<Block> blocks;
  auto it = code.begin();
  // The iterator runs on across blocks, so the count is one linear pass; instructions below the
  // first start are skipped.
  for (auto s = starts.begin(); s != starts.end(); ++s) {
    const auto next = std::next(s);
    size_t n = 0;
    while (it != code.end() && *it < *s) ++it;
    while (it != code.end() && (next == starts.end() || *it < *next)) {
      ++n;
      ++it;
    }
    size_t depth = 0;
    // A cut at the loop's own head (l.to == *s) costs nothing, as the loop then begins the new
    // part whole.
    for (const LoopSpan& l : loops) depth += l.to < *s && *s <= l.from;
    blocks.push_back(Block{*s, n, depth});
  }
  const size_t lo = fill / 2, hi = fill + fill / 2;
  for (size_t i = 0; i < blocks.size();) {
    // The part from block i: the cut before block j with the fewest loops
    // around it while the part holds lo..hi instructions, the one nearest
    // fill among those.
    size_t held = 0, cut = blocks.size();
    uint64_t best = ~uint64_t(0);
    for (size_t j = i; j < blocks.size(); ++j) {
      if (j > i && held >= lo) {
        // Depth sits above bit 32, so distance only breaks ties: with fill 256, 200 held at depth
        // 0 (score 56) beats 256 at depth 1.
        const uint64_t score = uint64_t(blocks[j].depth) * (uint64_t(1) << 32) + (held > fill ? held - fill : fill - held);
        if (score < best) {
          best = score;
          cut = j;
        }
      }
      // The j > i test lets an oversized block form its own part and keeps cut above i, so the
      // outer loop advances.
      if (held + blocks[j].size > hi && j > i) {
        // Reached when fewer than lo were held at each start: 100 held before a 300-instruction
        // block gives a part of 100.
        if (cut == blocks.size()) cut = j;
        break;
      }
      held += blocks[j].size;
    }
    FunctionPart p;
    for (size_t j = i; j < cut; ++j) {
      p.starts.push_back(blocks[j].start);
      p.instructions += blocks[j].size;
    }
    parts.push_back(std::move(p));
    i = cut;
  }
  return parts;
}

std::vector<std::string> unit_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  const std::string brk = kUnitBreak;
  size_t from = 0;
  for (size_t at; (at = text.find(brk, from)) != std::string::npos; from = at + brk.size()) {
    if (at > from) pieces.push_back(text.substr(from, at - from));
  }
  if (from < text.size()) pieces.push_back(text.substr(from));
  return pieces;
}

std::vector<std::string> spread_units(const std::vector<std::string>& pieces, uint32_t n, const std::string& head,
                                      const std::string& tail) {
  // Zero units would leave units[at] and units[n - 1] indexing an empty vector.
  if (n == 0) n = 1;
  size_t total = 0;
  for (const std::string& p : pieces) total += p.size();
  std::vector<std::string> units(n, head);
  size_t done = 0, at = 0;
  // A piece goes by its starting offset: with total 400 and n 2, offset 200 still lands in unit 0,
  // 201 in unit 1.
  for (const std::string& p : pieces) {
    while (at + 1 < n && done > total * (at + 1) / n) ++at;
    done += p.size();
    units[at] += p;
  }
  units[n - 1] += tail;
  return units;
}

}  // namespace recomp
