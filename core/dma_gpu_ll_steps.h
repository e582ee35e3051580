// The GPU linked-list walker's steps over callbacks given as a type: the
// one definition of what a step does, used by dma_gpu_ll.cpp for a table of
// callbacks (DmaGpuLlOps) and by a driver whose callbacks are known when it
// is compiled (the DMA controller), whose calls are then direct and inlined.
//
// Ops has the members
//   uint32_t resolve(uint32_t address)
//   uint32_t read(uint32_t address)
//   void observe(uint32_t node, uint32_t header)
//   int begin(uint32_t node, uint32_t words)      nonzero: the node's words are sent
//   void emit(uint32_t address, uint32_t word)
//   void complete(int stopped_early)
// A node of k words costs 1 + k cycles (the header, a free begin-node step,
// then one cycle per word) and an empty node 1 cycle.
#pragma once

#include <cstdint>

#include "core/dma_gpu_ll.h"

namespace dma_gpu_ll_steps {

constexpr uint32_t kEndMarker = 0xFFFFFFu;

inline void go_idle(DmaGpuLinkedList* w) {
  w->active = 0;
  w->state = 0;
  w->cycles_to_next_step = 0;
}

template <class Ops>
inline void finish(DmaGpuLinkedList* w, Ops& ops, int stopped_early) {
  w->stopped_early = uint8_t(stopped_early);
  go_idle(w);
  ops.complete(stopped_early);
}

// The end of a step that sent (or skipped) a word: on to the next word,
// the next header or the end; the cost of the next step.
template <class Ops>
inline uint32_t word_step_end(DmaGpuLinkedList* w, Ops& ops) {
  ++w->word_index;
  ++w->steps;
  if (w->word_index >= w->node_words) {
    if (w->next_node == kEndMarker) {
      finish(w, ops, 0);
      return 0;
    }
    w->state = 1;
    w->current_node = ops.resolve(w->next_node);
  }
  return 1;
}

// Performs one step and returns the cost of the next one.
template <class Ops>
inline uint32_t step(DmaGpuLinkedList* w, Ops& ops) {
  if (w->state < 1 || w->state > 3 || (w->state == 1 && w->nodes >= w->node_limit)) {
    finish(w, ops, 1);
    return 0;
  }
  if (w->state == 1) {
    w->current_node = ops.resolve(w->current_node);
    const uint32_t header = ops.read(w->current_node);
    ops.observe(w->current_node, header);
    w->node_words = header >> 24;
    w->word_index = 0;
    w->next_node = header & kEndMarker;
    ++w->nodes;
    ++w->steps;
    if (w->node_words != 0) {
      w->state = 2;
      w->node_accepted = 1;
      return 0;
    }
    ++w->rank;
    w->node_accepted = ops.begin(w->current_node, 0) != 0;
    if (w->next_node == kEndMarker) {
      finish(w, ops, 0);
      return 0;
    }
    w->current_node = ops.resolve(w->next_node);
    return 1;
  }
  if (w->state == 2) {
    w->node_accepted = ops.begin(w->current_node, w->node_words) != 0;
    w->state = 3;
    return 1;
  }
  const uint32_t address = ops.resolve(dma_gpu_ll_word_address(w));
  if (w->node_accepted) ops.emit(address, ops.read(address));
  return word_step_end(w, ops);
}

// dma_gpu_ll_advance on an active walk, cycles > 0.
template <class Ops>
inline void advance(DmaGpuLinkedList* w, uint32_t cycles, Ops& ops) {
  if (cycles < w->cycles_to_next_step) {
    w->cycles_to_next_step -= cycles;
    return;
  }
  uint32_t left = cycles;
  for (;;) {
    left -= w->cycles_to_next_step;
    const uint32_t next_cost = step(w, ops);
    if (!w->active) return;
    if (left < next_cost) {
      w->cycles_to_next_step = next_cost - left;
      return;
    }
    w->cycles_to_next_step = next_cost;
  }
}

// dma_gpu_ll_word_sent.
template <class Ops>
inline void word_sent(DmaGpuLinkedList* w, Ops& ops) {
  // As advance(w, 1, ...) ends a one-cycle step: an active walk waits one
  // cycle for its next step.
  const uint32_t next_cost = word_step_end(w, ops);
  if (w->active) w->cycles_to_next_step = next_cost;
}

}  // namespace dma_gpu_ll_steps
