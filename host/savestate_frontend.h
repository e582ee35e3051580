// The host's side of save states: the on-screen results and refusals of a
// request, and the reset of every presentation cache after a restore (slot
// load, rewind or rollback snapshot). The state layer reaches them through
// its front-end record (state/state_frontend.h), which
// savestate_frontend_register fills.
#pragma once

// A request refused before it was queued (operation 0 save, 1 load).
void psx_frontend_on_savestate_refused(int op, int slot, const char* text);
// Every finished request.
void psx_frontend_on_savestate_notify(int op, int slot, int ok);
// The host's reset after a state load and before the guest resumes; after
// a rollback snapshot load.
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);

// Registers the callbacks above, the on-screen message and the hotkey labels
// as the state layer's front end; start-up calls it before the machine runs.
void savestate_frontend_register(void);
