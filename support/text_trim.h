// Trimming of white space at both ends of a text.
#pragma once

#include <string>
#include <string_view>

// s without the white space (space, tab, CR, LF, VT, FF) at its two ends.
std::string trim_copy(std::string_view s);
