// Appending formatted text to a fixed buffer, as the diagnostic JSON writers
// do: never past the end, always terminated; what does not fit is cut.
#pragma once

#include <cstdarg>
#include <string>

// Appends at offset *n of buf (size bytes) and advances *n, which stays
// below size. Does nothing when buf is null, size is not positive or the
// buffer is already full.
// (Callers forward a format from their own printf-like wrappers, so the
// format is not checked here.)
void bounded_put(char* buf, int size, int* n, const char* fmt, ...);
void bounded_vput(char* buf, int size, int* n, const char* fmt, va_list ap) __attribute__((format(printf, 4, 0)));

// The formatted text as a string, however long.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
