// The BIOS flavour's module form: the texts that make the compiled BIOS a
// shared library (a BIOS module) instead of part of the program.
#pragma once

#include <string>

namespace recomp {

// The prelude of the module's code unit: every service the compiled BIOS
// calls, reached through the callback table and the host table.
const char* bios_module_prelude();
// The unaligned load and store helpers and the cycle-batch commit that
// every library form of the compiled code shares (the overlay library's and
// the module's preludes); they name the callback table `s_cb`.
const char* callback_memory_helpers();
// The end of the module's table unit (after the image description): the
// module's own dispatcher, its backend record and the four exports.
std::string bios_module_tail();

}  // namespace recomp
