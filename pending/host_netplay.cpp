// Stand-ins for the netplay presentation glue until it is built. Netplay is
// never active here, so the glue behaves as it does outside a match: no
// barrier to wait in, no local viewport, nothing held or cropped.
#include "host/netplay_glue.h"

#include "host/shutdown.h"

int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_projection = 0;

int netplay_barrier_admit(int) { return 0; }
// Without a session to end, leaving is the runtime's ordinary quit.
void netplay_soft_exit(const char* reason) { host_quit_process(reason); }
void netplay_hold_last_present_tick(void) {}
bool netplay_replay_catchup_should_live_present(uint32_t) { return false; }
bool netplay_game_local_view(const GpuDisplayInfo*, int*, int*, int*, int*) { return false; }
int netplay_local_viewport_slot(void) { return -1; }
bool crop_present_to_netplay_local_viewport(uint32_t*, int*, int) { return false; }
void netplay_note_present(void) {}
