// The netplay session interface (inert in this configuration).
#pragma once

#include <cstdint>

extern "C" {
// A netplay session is active.
int psx_netplay_active(void);
// The rollback engine's last safe block resume PC.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
}
