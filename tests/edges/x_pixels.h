// A window of the program on a private X server, read as the server shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The pixels (0xRRGGBB, row by row) of the shown top-level window of that
// title, with its size; empty when no such window is shown.
std::vector<uint32_t> window_pixels(const std::string& display, const char* title, int* w, int* h);
