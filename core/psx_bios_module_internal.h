// Shared by the BIOS module's loader and builder.
#pragma once

// A progress report: becomes the last message and is printed as
// "psx_bios_module: <text>".
void bios_module_report(const char* text);
// Hands a step to the installed progress callback, if any.
void bios_module_progress(const char* text, float fraction);
