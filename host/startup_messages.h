// The message functions of start-up and the launch checks.
#pragma once

#include <string>

#include "state/netplay.h"

// Print "title: text" on standard error and, unless the run is headless or
// its window hidden, show a modal message box (warning or information kind)
// with no parent window; they return when the player closes it.
void launcher_warning(const char* title, const std::string& text);
void launcher_info(const char* title, const std::string& text);

// Prints the netplay start failure line for a failure code.
void netplay_start_failure(int code, const PsxNetplayConfig& config);
