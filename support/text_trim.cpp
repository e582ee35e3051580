#include "support/text_trim.h"

std::string trim_copy(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return std::string();
  const size_t last = s.find_last_not_of(kBlank);
  return std::string(s.substr(first, last - first + 1));
}
