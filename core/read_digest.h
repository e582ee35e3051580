// The running digest of the device register reads (address and value, then
// the guest cycle, FNV-1a style on 64 bits), with the runs of reads a poll
// fast-forward skips folded in on a worker thread.
//
// The digest is a serial chain of multiplies: tens of millions of skipped
// reads in a run would hold the CPU's thread for a tenth of its time. Runs
// are queued in order with the single reads that follow them and handed to
// a worker in large batches; whoever asks for the value waits for the
// queue. The value is the same as the reads one by one on one thread.
// Main thread only (the worker is this file's own).
#pragma once

#include <cstdint>

// One read of word (address << 32 | value) at cycle.
void read_digest_add(uint64_t word, uint64_t cycle);
// n reads of word, the first at cycle first and each next one period on.
void read_digest_repeat(uint64_t word, uint64_t first, uint64_t period, uint64_t n);
// The digest of every read added so far.
uint64_t read_digest_value(void);
// The digest step of n reads as read_digest_repeat adds them, on d.
uint64_t read_digest_fold(uint64_t d, uint64_t word, uint64_t first, uint64_t period, uint64_t n);
