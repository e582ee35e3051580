// The background overlay compile service: runs the overlay compile command
// as a child process, one run at a time, and has the native loader rescan
// the overlay cache when a run ends.
#pragma once

#include <cstddef>
#include <string>

extern "C" {
// Why the service is degraded; null (or empty text) while it is not.
const char* autocompile_degraded_reason(void);

// 1 when "gcc", "cc" or "clang" can be opened in a folder of PATH (empty
// entries and entries of 480 characters or more are skipped); computed on the
// first call and cached for the life of the process.
int autocompile_toolchain_available(void);

// The overlay cache root and the capture path exported to the child's
// environment; call before autocompile_configure.
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
// A command line run through /bin/sh (8,192 characters or more: refused);
// it is printed before its first run. cwd: the child's working directory
// (null or empty: inherited).
void autocompile_configure(const char* command, const char* cwd);
// A command given as an argument vector (null-terminated), run without a
// shell. text: how it is shown (null: every argument shell-quoted); the text
// counts against the same length limit.
void autocompile_configure_argv(const char* const* argv, const char* text, const char* cwd);
// The configured command text ("" when none).
const char* autocompile_command(void);
int autocompile_configured(void);
// Starts a run; 1 when started, 0 when refused or failed.
int autocompile_request(void);
// 1 while a run is in progress or waits for the poll.
int autocompile_busy(void);
// Main thread, once per host frame: finishes a run that ended.
void autocompile_poll_main(void);
// The service's status as one JSON object; returns the length written.
int autocompile_status_json(char* buf, size_t size);
}

// One argument quoted for the POSIX shell: single quotes, an embedded single
// quote written as '\''.
std::string autocompile_shell_quote(const std::string& text);
// Tests a result line (without its line feed); the three counts on success.
bool autocompile_parse_result_line(const char* line, unsigned* ok, unsigned* failed, unsigned* skipped);
