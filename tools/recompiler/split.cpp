#include "tools/recompiler/split.h"

namespace recomp {

const char* const kUnitBreak = "//@@unit@@\n";

std::vector<FunctionPart> plan_parts(const std::set<uint32_t>& code, const std::set<uint32_t>& starts, size_t above,
                                     size_t fill) {
  std::vector<FunctionPart> parts;
  if (code.size() <= above || starts.empty()) {
    FunctionPart p;
    p.starts.assign(starts.begin(), starts.end());
    p.instructions = code.size();
    parts.push_back(std::move(p));
    return parts;
  }
  // The size of each block: its instructions up to the next block start.
  auto it = code.begin();
  for (auto s = starts.begin(); s != starts.end(); ++s) {
    const auto next = std::next(s);
    size_t n = 0;
    while (it != code.end() && *it < *s) ++it;
    while (it != code.end() && (next == starts.end() || *it < *next)) {
      ++n;
      ++it;
    }
    if (parts.empty() || (parts.back().instructions != 0 && parts.back().instructions + n > fill)) {
      parts.emplace_back();
    }
    parts.back().starts.push_back(*s);
    parts.back().instructions += n;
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
  if (n == 0) n = 1;
  size_t total = 0;
  for (const std::string& p : pieces) total += p.size();
  std::vector<std::string> units(n, head);
  size_t done = 0, at = 0;
  for (const std::string& p : pieces) {
    while (at + 1 < n && done > total * (at + 1) / n) ++at;
    done += p.size();
    units[at] += p;
  }
  units[n - 1] += tail;
  return units;
}

}  // namespace recomp
