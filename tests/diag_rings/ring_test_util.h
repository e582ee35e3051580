// Test support for the ring tests: running a request through the debug
// server's dispatch, counting matches in a reply, and reading the files
// the commands write.
#pragma once

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "diag/debug_server_internal.h"

namespace ring_test {

inline std::string run(const std::string& request) { return debug_server_run_request(request.c_str()); }

inline size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

// The value of the first "key":NUMBER in text (-1 when absent).
inline long long number(const std::string& text, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

// The whole file as text (empty when it cannot be read).
inline std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace ring_test
