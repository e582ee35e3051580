// The FMV-skip configuration as the debug server reports it.
#pragma once

#include <cstdint>

extern "C" {
// Each output is written when not null: the automatic FMV skip flag, the
// skip total-table address, the skip movie id, the no-XA-hold flag, and the
// path of the active configuration file ("(null)" when there is none).
void debug_get_fmv_config(uint32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, uint32_t* no_xa_hold,
                          const char** config_path);
}
