// The present image ring: thumbnails 120 rows high (RGB565) of the last 600
// presented frames, keyed by frame number and by a running sequence number.
// The 99 MiB pixel store is allocated by the first push (never while the
// ring is switched off by PSX_PRESENT_IMAGE_RING set to "0...").
#pragma once

#include <cstdint>

extern "C" {

enum { PRESENT_IMAGE_RING_SLOTS = 600, PRESENT_IMAGE_RING_HEIGHT = 120, PRESENT_IMAGE_RING_MAX_W = 720 };

// Thumbnail width for a source of that size: (w * 120 + h / 2) / h within
// 1..720; 0 when a size is not positive.
int present_image_ring_thumb_w(int width, int height);
// 1 when a push would be stored now (allocating the store if needed).
int present_image_ring_accepting(void);
// A prepared thumbnail of width x 120 pixels (R, G, B, ignored), rows
// stride_bytes apart; flip takes the rows bottom-up.
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, uint32_t width, int stride_bytes, int flip);
// A full frame of 0x00RRGGBB pixels scaled down by box averaging.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride_pixels);
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen(void);
// Smallest and largest frame and sequence numbers over the valid slots,
// and their count (0s for an empty ring).
void present_image_ring_span(uint32_t* oldest_frame, uint32_t* newest_frame, uint32_t* count);
void present_image_ring_sequence_span(uint32_t* oldest_seq, uint32_t* newest_seq);
// The thumbnail of the first valid slot (slot order) holding that frame or
// sequence as 8-bit RGB in a buffer the caller frees; 1 on success.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, uint32_t* width, uint32_t* height);
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, uint32_t* width, uint32_t* height,
                                        uint32_t* frame);
}

// The debug server's commands on these records (entries of its command table).
void handle_present_image_ring_stats(int id, const char* req);
void handle_present_image_ring_get(int id, const char* req);
