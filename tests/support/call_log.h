// The calls a test's fake table receives, each kept as one formatted line
// (name and arguments), so a test compares what was called, in order, with
// what it expects.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace call_log {

inline std::vector<std::string> g_calls;

// Appends one line, formatted as printf does (at most 159 characters).
template <typename... A>
void note(const char* fmt, A... a) {
  char b[160];
  std::snprintf(b, sizeof b, fmt, a...);
  g_calls.push_back(b);
}

}  // namespace call_log
