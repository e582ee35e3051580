// In-game text translation. Translation files ("translations/*.toml") list
// strings of the game by their untranslated bytes with their translation,
// fixed-width labels and messages at known guest addresses, message
// separators, and VRAM rectangles drawn as pictures. The dispatch hook
// points string arguments at translated full-width Shift-JIS copies, the
// fixed-address texts are written once their bytes are in RAM, and VRAM
// uploads that bring a known picture get its replacement.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {
// Language from PSX_LANG (when set and not empty), else lang; the folder is
// base joined with "translations"; PSX_XLATE_CAPTURE "1"/"0" switches the
// capture of seen strings. Loads the tables. Throws when a translation file
// holds an element that is not a table (start-up reports it as a failed
// configuration load).
void text_xlate_init(const char* base, const char* lang);
// Reloads the tables when the language changes (PSX_LANG wins). A file the
// tables cannot be read from is reported on one "[xlate]" line and leaves
// the translation off.
void text_xlate_set_language(const char* lang);
// The debug command's answer ("stats" for a null sub, "reload", "vpatch",
// "glyph", "todo" or the captured strings) as JSON in buf; returns its full
// length, which can exceed size when the answer was cut.
int text_xlate_debug_json(const char* sub, char* buf, int size);
// The dispatch hook and the GPU's CPU-to-VRAM commit hook (declared with the
// mod runtime): text_xlate_on_dispatch, text_xlate_vram_upload.
}
