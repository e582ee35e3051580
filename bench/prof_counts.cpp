// The profile file (see prof_counts.h).
#include "bench/prof_counts.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Keeps a field on its line: tabs and line breaks become blanks.
std::string field(const std::string& s) {
  // A tab left in a name would add a column, and the reader accepts a function record only with
  // exactly five. Each character is replaced one for one, so the length stays the same.
  std::string out = s;
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

// Empty fields are kept and there is always at least one part: "a", two tabs and "b" give three
// parts, and an empty line gives one empty part. The reader can therefore look at the first field
// without checking the size.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

// Accepts only a string that is a decimal number from end to end. A sign, a blank or a value
// beyond 64 bits fails, and so does "12x", because the parse stops before the end.
bool parse_u64(const std::string& s, uint64_t* out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

void sort_functions(std::vector<ProfFunctionCount>* fs) {
  // Largest count first. The stable sort leaves functions with equal counts in the order they had,
  // so reports do not shuffle between runs.
  std::stable_sort(fs->begin(), fs->end(), [](const ProfFunctionCount& a, const ProfFunctionCount& b) {
    return a.samples > b.samples;
  });
}

}  // namespace

// Writes to a temporary file beside the target and renames it once it is complete. On failure the
// temporary is removed and a profile already at the path keeps its contents.
bool prof_counts_write(const std::string& path, const ProfCounts& counts) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "velk-profile\t1\n");
  std::fprintf(f, "interval_us\t%llu\n", static_cast<unsigned long long>(counts.interval_us));
  std::fprintf(f, "cpu_us\t%llu\n", static_cast<unsigned long long>(counts.cpu_us));
  std::fprintf(f, "report_us\t%llu\n", static_cast<unsigned long long>(counts.report_us));
  std::fprintf(f, "samples\t%llu\n", static_cast<unsigned long long>(counts.samples));
  std::fprintf(f, "dropped\t%llu\n", static_cast<unsigned long long>(counts.dropped));
  std::fprintf(f, "outside\t%llu\n", static_cast<unsigned long long>(counts.outside));
  for (int s = 0; s < PROF_SHARES; ++s)
    std::fprintf(f, "share\t%s\t%llu\n", prof_share_key(ProfShare(s)),
                 static_cast<unsigned long long>(counts.shares[s]));
  for (const ProfFunctionCount& fn : counts.functions) {
    // An empty source is written as "-", which the reader turns back into an empty string.
    std::fprintf(f, "function\t%s\t%llu\t%s\t%s\n", prof_share_key(fn.share),
                 static_cast<unsigned long long>(fn.samples), fn.source.empty() ? "-" : field(fn.source).c_str(),
                 field(fn.name).c_str());
  }
  // The flush pushes buffered text out now, so that a full disk, for example, shows up before the
  // rename.
  const bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
  // fclose stands first so that the file is closed whatever happened before. The rename is reached
  // only when the close and all the writes succeeded.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool prof_counts_read(const std::string& path, ProfCounts* out, std::string* error) {
  *out = ProfCounts{};
  std::ifstream in(path);
  if (!in) {
    *error = "no profile at " + path + " (the program did not reach its normal exit)";
    return false;
  }
  // Records are gathered here and moved to the caller only after every check has passed, so a
  // failed read leaves the caller with an empty profile and never with half of one.
  ProfCounts c;
  std::string line;
  int line_no = 0;
  bool header = false;
  // Builds the message with the current line number and returns false, so that a check can report
  // and leave in one statement.
  auto bad = [&](const char* what) {
    std::ostringstream m;
    m << path << " line " << line_no << ": " << what;
    *error = m.str();
    return false;
  };
  while (std::getline(in, line)) {
    ++line_no;
    const std::vector<std::string> f = split_tabs(line);
    if (line_no == 1) {
      if (f.size() != 2 || f[0] != "velk-profile" || f[1] != "1") return bad("not a profile file of version 1");
      header = true;
      continue;
    }
    // Picks the counter that the record name stands for. A null result sends the line on to the
    // share and function branches.
    uint64_t* counter = f[0] == "interval_us" ? &c.interval_us
                        : f[0] == "cpu_us"    ? &c.cpu_us
                        : f[0] == "report_us" ? &c.report_us
                        : f[0] == "samples"   ? &c.samples
                        : f[0] == "dropped"   ? &c.dropped
                        : f[0] == "outside"   ? &c.outside
                                              : nullptr;
    if (counter != nullptr) {
      if (f.size() != 2 || !parse_u64(f[1], counter)) return bad("bad counter");
    } else if (f[0] == "share") {
      uint64_t v = 0;
      // PROF_SHARES doubles as the mark for an unknown key or a wrong number of fields. Testing it
      // first in the next line also keeps f[2] from being read when the line is too short.
      const ProfShare s = f.size() == 3 ? prof_share_of_key(f[1]) : PROF_SHARES;
      if (s == PROF_SHARES || !parse_u64(f[2], &v)) return bad("bad share");
      c.shares[s] = v;
    } else if (f[0] == "function") {
      ProfFunctionCount fn;
      fn.share = f.size() == 5 ? prof_share_of_key(f[1]) : PROF_SHARES;
      if (fn.share == PROF_SHARES || !parse_u64(f[2], &fn.samples)) return bad("bad function");
      fn.source = f[3] == "-" ? std::string() : f[3];
      fn.name = f[4];
      c.functions.push_back(std::move(fn));
    } else {
      return bad("unknown record");
    }
  }
  // A wrong first line has already returned, so this is reached without a header only when the
  // file held no line at all.
  if (!header) return bad("empty file");
  uint64_t in_shares = 0;
  for (uint64_t s : c.shares) in_shares += s;
  // Every sample belongs to one share, and the outside samples are part of PROF_REST. With 100
  // samples, shares of 60 and 40 pass while 60 and 39 are refused.
  if (in_shares != c.samples || c.outside > c.shares[PROF_REST]) return bad("shares do not add up to the samples");
  sort_functions(&c.functions);
  *out = std::move(c);
  return true;
}

void prof_counts_add(ProfCounts* total, const ProfCounts& run) {
  // The interval is a setting and not a quantity, so it is not summed: the first run with a
  // nonzero value supplies it.
  if (total->interval_us == 0) total->interval_us = run.interval_us;
  total->cpu_us += run.cpu_us;
  total->report_us += run.report_us;
  total->samples += run.samples;
  total->dropped += run.dropped;
  total->outside += run.outside;
  for (int s = 0; s < PROF_SHARES; ++s) total->shares[s] += run.shares[s];
  // Local functions of different files may share a name: the source is
  // part of the key.
  auto key = [](const ProfFunctionCount& fn) { return fn.source + '\t' + fn.name; };
  // Holds positions rather than pointers, because push_back below may move the functions in
  // memory.
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < total->functions.size(); ++i) index.emplace(key(total->functions[i]), i);
  for (const ProfFunctionCount& fn : run.functions) {
    auto it = index.find(key(fn));
    if (it != index.end()) {
      total->functions[it->second].samples += fn.samples;
    } else {
      // Must come before the push_back: the size at this moment is the position the new function
      // will get.
      index.emplace(key(fn), total->functions.size());
      total->functions.push_back(fn);
    }
  }
  // Sorting comes last because it moves the functions and so makes the positions in the index
  // stale.
  sort_functions(&total->functions);
}
