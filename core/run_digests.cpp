// The run digests' switch (see run_digests.h).
#include "core/run_digests.h"

PsxEnvSwitch g_run_digests_switch = {"PSX_RUN_DIGESTS", PSX_ENV_FLAG};
