// The present thread's generic part: the thread, the swap slots, the FIFO
// of queued slots and the two fences of each slot. It knows nothing of GL;
// the renderer hands in the callbacks. One mutex and one condition guard
// every field; every change is followed by a broadcast, and the present
// callback runs without the mutex.
#include "render/gl/gl_present_thread.h"

#include <pthread.h>

#include <algorithm>

#include "support/clock.h"

namespace {

constexpr int kPtMaxSlots = 4;

struct PtState {
  PtConfig cfg{};
  pthread_mutex_t mu;
  pthread_cond_t cv;
  pthread_t thread{};
  int32_t running = 0;
  int32_t stop = 0;
  int32_t started = 0;
  int32_t start_result = 0;
  int32_t state[kPtMaxSlots] = {0, 0, 0, 0};
  uint64_t render_fence[kPtMaxSlots] = {0, 0, 0, 0};
  uint64_t present_fence[kPtMaxSlots] = {0, 0, 0, 0};
  int32_t fifo[kPtMaxSlots] = {0, 0, 0, 0};
  int32_t head = 0;
  int32_t count = 0;
  int32_t current = 0;
  uint64_t submits = 0, presents = 0, waits = 0, wait_ns = 0, swap_ns_total = 0, swap_ns_max = 0;
  int32_t slots = 0;
  int32_t queued_high = 0;
};

PtState s_pt;
bool s_pt_inited = false;

uint64_t (*s_pt_clock)(void) = support_clock_ns;

void lock(void) { pthread_mutex_lock(&s_pt.mu); }
void unlock(void) { pthread_mutex_unlock(&s_pt.mu); }
void wait(void) { pthread_cond_wait(&s_pt.cv, &s_pt.mu); }
void broadcast(void) { pthread_cond_broadcast(&s_pt.cv); }

void* present_main(void*) {
  const int result = s_pt.cfg.context(s_pt.cfg.user, 1);
  lock();
  s_pt.started = 1;
  s_pt.start_result = result;
  broadcast();
  if (result == 0) {
    unlock();
    return nullptr;
  }
  for (;;) {
    while (s_pt.count == 0 && s_pt.stop == 0) wait();
    // A stop is honoured only once every queued slot has been presented.
    if (s_pt.count == 0) break;
    const int s = s_pt.fifo[s_pt.head];
    s_pt.head = (s_pt.head + 1) % kPtMaxSlots;
    --s_pt.count;
    s_pt.state[s] = kPtPresenting;
    const uint64_t fence = s_pt.render_fence[s];
    s_pt.render_fence[s] = 0;
    unlock();
    const uint64_t t0 = s_pt_clock();
    const uint64_t pf = s_pt.cfg.present(s_pt.cfg.user, s, fence);
    const uint64_t t1 = s_pt_clock();
    const uint64_t dt = t1 >= t0 ? t1 - t0 : 0;
    lock();
    ++s_pt.presents;
    s_pt.swap_ns_total += dt;
    s_pt.swap_ns_max = std::max(s_pt.swap_ns_max, dt);
    s_pt.present_fence[s] = pf;
    s_pt.state[s] = kPtFree;
    broadcast();
  }
  for (int i = 0; i < s_pt.slots; ++i) {
    if (s_pt.present_fence[i] == 0) continue;
    if (s_pt.cfg.dispose != nullptr) s_pt.cfg.dispose(s_pt.cfg.user, s_pt.present_fence[i]);
    s_pt.present_fence[i] = 0;
  }
  unlock();
  s_pt.cfg.context(s_pt.cfg.user, 0);
  return nullptr;
}

}  // namespace

void pt_set_clock(uint64_t (*now_ns)(void)) { s_pt_clock = now_ns != nullptr ? now_ns : support_clock_ns; }

int pt_start(const PtConfig* config) {
  if (config == nullptr || config->context == nullptr || config->present == nullptr || config->slots < 2 ||
      config->slots > kPtMaxSlots)
    return 0;
  if (!s_pt_inited) {
    pthread_mutex_init(&s_pt.mu, nullptr);
    pthread_cond_init(&s_pt.cv, nullptr);
    s_pt_inited = true;
  }
  lock();
  if (s_pt.running != 0) {
    unlock();
    return 0;
  }
  s_pt.cfg = *config;
  s_pt.head = s_pt.count = 0;
  s_pt.current = 0;
  s_pt.stop = s_pt.started = s_pt.start_result = 0;
  for (int i = 0; i < kPtMaxSlots; ++i) {
    s_pt.state[i] = kPtFree;
    s_pt.render_fence[i] = s_pt.present_fence[i] = 0;
    s_pt.fifo[i] = 0;
  }
  s_pt.state[0] = kPtRendering;
  s_pt.submits = s_pt.presents = s_pt.waits = s_pt.wait_ns = s_pt.swap_ns_total = s_pt.swap_ns_max = 0;
  s_pt.slots = config->slots;
  s_pt.queued_high = 0;
  unlock();
  if (pthread_create(&s_pt.thread, nullptr, present_main, nullptr) != 0) return 0;
  lock();
  while (s_pt.started == 0) wait();
  const int ok = s_pt.start_result;
  if (ok != 0) s_pt.running = 1;
  unlock();
  if (ok == 0) {
    pthread_join(s_pt.thread, nullptr);
    return 0;
  }
  return 1;
}

void pt_stop(void) {
  if (!s_pt_inited) return;
  lock();
  if (s_pt.running == 0) {
    unlock();
    return;
  }
  s_pt.stop = 1;
  broadcast();
  unlock();
  pthread_join(s_pt.thread, nullptr);
  lock();
  s_pt.running = 0;
  unlock();
}

int pt_running(void) {
  if (!s_pt_inited) return 0;
  lock();
  const int r = s_pt.running;
  unlock();
  return r;
}

int pt_current(void) {
  if (!s_pt_inited) return -1;
  lock();
  const int r = s_pt.running != 0 ? s_pt.current : -1;
  unlock();
  return r;
}

int pt_slot_state(int s) {
  if (!s_pt_inited || s < 0 || s >= kPtMaxSlots) return kPtFree;
  lock();
  const int r = s_pt.state[s];
  unlock();
  return r;
}

int pt_submit(uint64_t render_fence, uint64_t* present_fence, uint64_t* wait_ns) {
  if (present_fence != nullptr) *present_fence = 0;
  if (wait_ns != nullptr) *wait_ns = 0;
  if (!s_pt_inited) return -1;
  lock();
  if (s_pt.running == 0) {
    unlock();
    return -1;
  }
  const int s = s_pt.current;
  s_pt.render_fence[s] = render_fence;
  s_pt.state[s] = kPtQueued;
  s_pt.fifo[(s_pt.head + s_pt.count) % kPtMaxSlots] = s;
  const int old = s_pt.count;
  ++s_pt.count;
  ++s_pt.submits;
  if (old >= s_pt.queued_high) s_pt.queued_high = s_pt.count;
  broadcast();
  int t = -1;
  uint64_t t0 = 0;
  bool waited = false;
  for (;;) {
    for (int i = 0; i < s_pt.slots; ++i) {
      const int c = (s + 1 + i) % s_pt.slots;
      if (s_pt.state[c] == kPtFree) {
        t = c;
        break;
      }
    }
    if (t >= 0) break;
    if (!waited) {
      waited = true;
      t0 = s_pt_clock();
      ++s_pt.waits;
    }
    wait();
  }
  if (waited) {
    const uint64_t t1 = s_pt_clock();
    const uint64_t dt = t1 >= t0 ? t1 - t0 : 0;
    s_pt.wait_ns += dt;
    if (wait_ns != nullptr) *wait_ns = dt;
  }
  s_pt.state[t] = kPtRendering;
  s_pt.current = t;
  const uint64_t pf = s_pt.present_fence[t];
  s_pt.present_fence[t] = 0;
  if (present_fence != nullptr) {
    *present_fence = pf;
  } else if (pf != 0 && s_pt.cfg.dispose != nullptr) {
    s_pt.cfg.dispose(s_pt.cfg.user, pf);
  }
  broadcast();
  unlock();
  return t;
}

void pt_drain(void) {
  if (!s_pt_inited) return;
  lock();
  if (s_pt.running != 0) {
    for (;;) {
      bool presenting = false;
      for (int i = 0; i < s_pt.slots; ++i)
        if (s_pt.state[i] == kPtPresenting) presenting = true;
      if (s_pt.count == 0 && !presenting) break;
      wait();
    }
  }
  unlock();
}

void pt_get_stats(PtStats* out) {
  if (out == nullptr) return;
  *out = PtStats{};
  if (!s_pt_inited) return;
  lock();
  out->submits = s_pt.submits;
  out->presents = s_pt.presents;
  out->waits = s_pt.waits;
  out->wait_ns = s_pt.wait_ns;
  out->swap_ns_total = s_pt.swap_ns_total;
  out->swap_ns_max = s_pt.swap_ns_max;
  out->slots = s_pt.slots;
  out->queued_high = s_pt.queued_high;
  unlock();
}
