// The GPU linked-list walker over a table of callbacks; its steps are
// dma_gpu_ll_steps.h's.
#include "core/dma_gpu_ll.h"

#include <cstring>

#include "core/dma_gpu_ll_steps.h"

namespace {

using dma_gpu_ll_steps::kEndMarker;

inline uint32_t resolve(const DmaGpuLlOps* ops, void* ctx, uint32_t address) {
  return ops->resolve_address != nullptr ? ops->resolve_address(ctx, address) : address;
}

// The steps' callbacks from a table; an absent callback does nothing (an
// absent begin_node accepts every node, an absent resolve_address keeps the
// address).
struct TableOps {
  const DmaGpuLlOps* ops;
  void* ctx;
  uint32_t resolve(uint32_t address) const { return ::resolve(ops, ctx, address); }
  uint32_t read(uint32_t address) const { return ops->read_word(ctx, address); }
  void observe(uint32_t node, uint32_t header) const {
    if (ops->observe_header != nullptr) ops->observe_header(ctx, node, header);
  }
  int begin(uint32_t node, uint32_t words) const {
    return ops->begin_node != nullptr ? ops->begin_node(ctx, node, words) : 1;
  }
  void emit(uint32_t address, uint32_t word) const {
    if (ops->emit_word != nullptr) ops->emit_word(ctx, address, word);
  }
  void complete(int stopped_early) const {
    if (ops->complete != nullptr) ops->complete(ctx, stopped_early);
  }
};

// The count ahead over one way of reaching the list: `at(node)` is the
// address the header step reads for a node's link, `peek(at, &header)` reads
// a header (false when it cannot be read without side effects).
template <typename At, typename Peek>
uint32_t cycles_sure_ahead(const DmaGpuLinkedList* w, uint32_t limit, At at, Peek peek) {
  uint32_t n = 0;
  uint32_t header_at = 0;
  if (w->state == 3) {
    if (w->word_index >= w->node_words) return 1;
    n = w->node_words - w->word_index;
    if (w->next_node == kEndMarker) return n;
    header_at = at(w->next_node);
  } else if (w->state == 1) {
    header_at = at(w->current_node);
  } else {
    return 1;
  }
  uint32_t nodes = w->nodes;
  while (n < limit && nodes < w->node_limit) {
    uint32_t header = 0;
    if (!peek(header_at, &header)) break;
    ++nodes;
    // The header's cycle (a node with words begins on it at no cost), then
    // one cycle per word; the walk ends on the last of them at the marker.
    n += 1 + (header >> 24);
    const uint32_t next = header & kEndMarker;
    if (next == kEndMarker) break;
    header_at = at(next);
  }
  return n > 0 ? n : 1;
}

}  // namespace

extern "C" {

void dma_gpu_ll_start(DmaGpuLinkedList* w, uint32_t address, uint32_t limit) {
  std::memset(w, 0, sizeof *w);
  w->active = 1;
  w->state = 1;
  w->start = address;
  w->current_node = address;
  w->cycles_to_next_step = 1;
  w->node_limit = limit;
  w->rank = 0xFFFFFFFFu;
}

void dma_gpu_ll_cancel(DmaGpuLinkedList* w) { std::memset(w, 0, sizeof *w); }

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList* w) {
  if (!w->active) return 0xFFFFFFFFu;
  return w->cycles_to_next_step > 1 ? w->cycles_to_next_step : 1;
}

uint32_t dma_gpu_ll_cycles_sure(const DmaGpuLinkedList* w) {
  // Sending words, each step sends one and costs one cycle; the walk can
  // end (or go to the next header) only on the node's last word.
  if (!w->active || w->state != 3 || w->cycles_to_next_step != 1 || w->word_index >= w->node_words) return 1;
  return w->node_words - w->word_index;
}

uint32_t dma_gpu_ll_cycles_sure_ahead(const DmaGpuLinkedList* w, const DmaGpuLlOps* ops, void* ctx,
                                      DmaGpuLlPeekFn peek, uint32_t limit) {
  if (!w->active || w->cycles_to_next_step != 1 || ops == nullptr || peek == nullptr) return 1;
  // A step that leaves a node resolves the next node's address, and the
  // header step resolves it once more.
  return cycles_sure_ahead(
      w, limit, [&](uint32_t node) { return resolve(ops, ctx, resolve(ops, ctx, node)); },
      [&](uint32_t at, uint32_t* header) { return peek(ctx, at, header); });
}

uint32_t dma_gpu_ll_cycles_sure_ahead_ram(const DmaGpuLinkedList* w, const uint8_t* ram, uint32_t mask,
                                          uint32_t limit) {
  if (!w->active || w->cycles_to_next_step != 1) return 1;
  // Over plain RAM, resolving twice masks once and a header is read straight.
  return cycles_sure_ahead(
      w, limit, [&](uint32_t node) { return node & mask; },
      [&](uint32_t at, uint32_t* header) {
        std::memcpy(header, ram + at, 4);
        return true;
      });
}

void dma_gpu_ll_advance(DmaGpuLinkedList* w, uint32_t cycles, const DmaGpuLlOps* ops, void* ctx) {
  if (ops == nullptr || cycles == 0 || !w->active || ops->read_word == nullptr) return;
  TableOps table{ops, ctx};
  dma_gpu_ll_steps::advance(w, cycles, table);
}

void dma_gpu_ll_word_sent(DmaGpuLinkedList* w, const DmaGpuLlOps* ops, void* ctx) {
  TableOps table{ops, ctx};
  dma_gpu_ll_steps::word_sent(w, table);
}

}  // extern "C"
