// The state layer's services handed to the machine: the safe-point polls
// (core/safe_point_hook.h), the disc scope of save slots the CD-ROM reports
// on a disc change (devices/cdrom.h) and the boot-state capture at the game
// start (interp/fntrace.h).
#pragma once

extern "C" {
// Registers every hook above; start-up calls it before the machine runs.
void state_register_machine_hooks(void);
}
