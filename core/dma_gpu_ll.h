// The GPU linked-list walker: follows an ordering table of command packets
// one step per guest cycle and reports every node and word to a table of
// callbacks. It knows nothing of the GPU; the DMA controller supplies the
// callbacks and drives it.
#pragma once

#include <cstdint>

extern "C" {
struct DmaGpuLinkedList {
  uint8_t active;
  uint8_t state;          // 1 read header, 2 begin node, 3 send a word; 0 idle
  uint8_t node_accepted;  // the begin-node callback accepted the node's words
  uint8_t stopped_early;  // ended at the node limit or in an invalid state
  uint32_t start;
  uint32_t current_node;
  uint32_t next_node;     // bits 0..23 of the current header
  uint32_t node_words;    // bits 24..31 of the current header
  uint32_t word_index;
  uint32_t cycles_to_next_step;
  uint32_t nodes;
  uint32_t node_limit;
  uint32_t steps;         // headers read plus words processed
  uint32_t rank;          // empty nodes passed, starting at 0xFFFFFFFF
};

// Callbacks; each takes the caller's context first. read_word is required,
// the others optional (an absent begin_node accepts every node).
struct DmaGpuLlOps {
  uint32_t (*resolve_address)(void* ctx, uint32_t address);
  uint32_t (*read_word)(void* ctx, uint32_t address);
  void (*observe_header)(void* ctx, uint32_t node, uint32_t header);
  int (*begin_node)(void* ctx, uint32_t node, uint32_t words);
  void (*emit_word)(void* ctx, uint32_t address, uint32_t word);
  void (*complete)(void* ctx, int stopped_early);
};

void dma_gpu_ll_start(DmaGpuLinkedList* w, uint32_t address, uint32_t limit);
void dma_gpu_ll_cancel(DmaGpuLinkedList* w);
// 0xFFFFFFFF when idle, else at least 1.
uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList* w);
// The cycles ahead on each of which the walker surely makes a step and after
// all but the last of which it is surely still active (the words left in
// the node it is sending); 1 when that is not known.
uint32_t dma_gpu_ll_cycles_sure(const DmaGpuLinkedList* w);
// Reads the word at a resolved address without any effect on the guest;
// false when that cannot be done (the word is then read only by the walk).
typedef int (*DmaGpuLlPeekFn)(void* ctx, uint32_t address, uint32_t* word);
// As dma_gpu_ll_cycles_sure, looking on past the node under way: the
// headers of the nodes that follow are read through peek, and each adds
// its own cycle and one per word, until the end marker, the node limit, a
// header peek refuses or at least limit cycles. The count holds while the
// headers it read stay as they are until the walk reads them.
uint32_t dma_gpu_ll_cycles_sure_ahead(const DmaGpuLinkedList* w, const DmaGpuLlOps* ops, void* ctx,
                                      DmaGpuLlPeekFn peek, uint32_t limit);
// dma_gpu_ll_cycles_sure_ahead for a list in plain memory, with no callback:
// every address resolves to address & mask (mask keeps offsets word-aligned
// and inside ram) and every header ahead is the word at that offset of ram.
// The same count as dma_gpu_ll_cycles_sure_ahead with that resolve and a
// peek that reads ram there.
uint32_t dma_gpu_ll_cycles_sure_ahead_ram(const DmaGpuLinkedList* w, const uint8_t* ram, uint32_t mask,
                                          uint32_t limit);
// Spends cycles on steps; 0xFFFFFFFF runs the list to its end.
void dma_gpu_ll_advance(DmaGpuLinkedList* w, uint32_t cycles, const DmaGpuLlOps* ops, void* ctx);

// A driver that sends words itself, one a cycle: while the walk sends the
// words of an accepted node at one step a cycle, the next step resolves
// dma_gpu_ll_word_address, reads and emits that word, then ends as
// dma_gpu_ll_word_sent ends it (on to the next word, the next header or
// the end); the walk is then exactly as dma_gpu_ll_advance(w, 1, ...)
// leaves it.
inline bool dma_gpu_ll_word_inside(const DmaGpuLinkedList* w) {
  return w->active && w->state == 3 && w->cycles_to_next_step == 1 && w->node_accepted &&
         w->word_index < w->node_words;
}
inline uint32_t dma_gpu_ll_word_address(const DmaGpuLinkedList* w) { return w->current_node + 4 + 4 * w->word_index; }
void dma_gpu_ll_word_sent(DmaGpuLinkedList* w, const DmaGpuLlOps* ops, void* ctx);
}
