/*
 * Holds the single settings record and resets it by assigning a fresh default one in place, so
 * references to its members stay bound.
 */
#include "host/host_settings.h"

HostSettings g_host_settings;

void host_settings_reset(void) { g_host_settings = HostSettings{}; }
