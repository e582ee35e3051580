// The BIOS flavour's module form: the texts that make the compiled BIOS a
// shared library (a BIOS module) instead of part of the program.
#pragma once

#include <string>

namespace recomp {

// The prelude of the module's code unit: every service the compiled BIOS
// calls, reached through the callback table and the host table.
const char* bios_module_prelude();
// The end of the module's table unit (after the image description): the
// module's own dispatcher, its backend record and the four exports.
std::string bios_module_tail();

}  // namespace recomp
