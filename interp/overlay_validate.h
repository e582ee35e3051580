// Checks that native overlay code still matches guest RAM: the CRC-32 of a
// function's code ranges, the page write generations that let a check be
// skipped while nothing was written, and the delay-slot check that keeps a
// function whose branch delay slot lies outside its ranges from running.
#pragma once

#include <cstdint>

extern "C" {
// 1 when the delay slot of every control transfer in the ranges lies inside
// them and is an ordinary instruction, and no range holds a branch-likely,
// a coprocessor branch or an invalid REGIMM form.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count);
}

// Whether a range (physical start, length) lies inside RAM.
bool overlay_range_in_ram(uint32_t start, uint32_t length);
// CRC-32 over the ranges in order, read from RAM; 0 when a range lies outside
// RAM or there is none (*ok, optional, then 0).
uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int count, int* ok = nullptr);
// Sum of the page write generations over the ranges inside RAM.
uint32_t overlay_ranges_pagegen(const uint32_t* starts, const uint32_t* lengths, int count);
