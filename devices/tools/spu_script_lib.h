// The register-script player behind the spu_script developer tool: runs a
// script against the SPU and collects the rendered output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The script format, as printed by spu_script --help.
extern const char* const kSpuScriptHelp;

// Runs `text` from a fresh SPU (spu_init, guest clock at 0). `base_dir` is
// where relative file names are looked up. On success returns true with the
// interleaved stereo output; on failure false with "line N: ..." in *error.
bool spu_script_run(const std::string& text, const std::string& base_dir,
                    std::vector<int16_t>* out, std::string* error);

// Writes 16-bit stereo 44,100 Hz PCM as a WAV file (to a temporary name,
// then renamed). Returns false with a message on failure.
bool spu_script_write_wav(const std::string& path, const std::vector<int16_t>& pcm,
                          std::string* error);
