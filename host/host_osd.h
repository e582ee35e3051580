// The on-screen display's share of the host settings: the output volume.
#pragma once

// 0 to 100; values outside are clamped.
void host_volume_set(int volume);
