// Netplay BIOS agreement and the ICE hub seat map: pure decisions that
// settle which BIOS every player boots, explain a refusal, name, format and
// parse BIOS checksums, choose a transport, and map connected seats to
// session slots. They keep no state; the inert netplay core does not call
// them, and a real core would.
#pragma once

#include <cstddef>
#include <cstdint>

struct NetplayBiosPlayer {
  int32_t present;
  int32_t has_openbios;
  int32_t has_usable_dump;  // a dump usable for this game
  int32_t votes_openbios;   // flag P
  uint32_t dump_crc;
  int32_t votes_dump;       // flag Q
};

struct NetplayBiosAgreement {
  int32_t kind;  // 0 everyone boots OpenBIOS, 1 the shared dump, 2 refused
  uint32_t crc;  // kind 1
  int32_t first, second;  // kind 2; second -1 when a player lacks a usable dump
};

extern "C" {
NetplayBiosAgreement netplay_bios_settle(const NetplayBiosPlayer* players, int count);
void netplay_bios_describe_refusal(const NetplayBiosAgreement* result, const NetplayBiosPlayer* players, int count,
                                   char* buf, size_t size);
const char* netplay_bios_token(int kind);
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
uint32_t netplay_bios_parse_crc(const char* text);
void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);
int psx_transport_decide(int t, int f, int a, int b, int c, int g, int d);
// 0 when every seat got a session slot; -1 with *error otherwise (codes of
// psx_ice_hub_map_error_text).
int psx_ice_hub_map_seats(const uint32_t* session_ids, int by_id, int slot_count, int index_offset,
                          const int* seats, int seat_count, int* out_slots, int* out_error);
const char* psx_ice_hub_map_error_text(int code);
}
