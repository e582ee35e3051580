// Helpers of the start-up tests: environment tables and a recorder of the
// service calls made through g_startup_services.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_settings.h"
#include "host/startup_options.h"
#include "host/startup_services.h"

namespace startup_test {

// An environment made of a table; unset names give null. Every name asked
// for is appended to *asked when given.
inline EnvLookup table_env(std::map<std::string, std::string> vars, std::vector<std::string>* asked = nullptr) {
  return [vars = std::move(vars), asked](const char* name) -> const char* {
    if (asked != nullptr) asked->push_back(name);
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// The calls recorded by the fakes, one "name(arg,arg)" text each.
inline std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}

inline void arg_text(std::ostringstream&) {}
template <class T, class... Rest>
void arg_text(std::ostringstream& out, const T& first, const Rest&... rest) {
  out << first;
  if constexpr (sizeof...(rest) > 0) out << ',';
  arg_text(out, rest...);
}

template <class... Args>
void record(const char* name, const Args&... args) {
  std::ostringstream out;
  out << name << '(';
  arg_text(out, args...);
  out << ')';
  calls().push_back(out.str());
}

// The recorded calls whose name begins with prefix.
inline std::vector<std::string> calls_starting(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : calls()) {
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  }
  return out;
}

}  // namespace startup_test
