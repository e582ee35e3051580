// The draw observer record (see draw_observer.h).
#include "gpu/draw_observer.h"

extern "C" {

GpuDrawObserver g_gpu_draw_observer = {};

void gpu_set_draw_observer(const GpuDrawObserver* observer) {
  g_gpu_draw_observer = observer != nullptr ? *observer : GpuDrawObserver{};
}

}  // extern "C"
