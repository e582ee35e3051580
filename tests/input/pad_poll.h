// Reads controller port 1 the way the game does: a select, the poll command
// 0x01 0x42 and the answer bytes through the serial port registers.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/sio.h"

namespace pad_poll {

constexpr uint32_t kData = 0x1F801040, kCtrl = 0x1F80104A;

// The answer bytes of one poll of port 1 (byte 1 is the pad's id: 0x41
// digital, 0x73 analog, 0xE3 JogCon; bytes 3 and 4 the active-low buttons;
// 5..8 the sticks of an analog pad). 0xFF bytes when nothing answers.
inline std::vector<uint8_t> poll(int bytes = 9) {
  std::vector<uint8_t> out;
  sio_write(kCtrl, 0x1003);
  for (int i = 0; i < bytes; ++i) {
    sio_write(kData, i == 0 ? 0x01 : i == 1 ? 0x42 : 0x00);
    sio_advance(1088);
    out.push_back(static_cast<uint8_t>(sio_read(kData)));
    sio_advance(170);
    sio_write(kCtrl, sio_peek_ctrl() | 0x10);
  }
  sio_write(kCtrl, 0);
  return out;
}

inline uint16_t buttons(const std::vector<uint8_t>& a) {
  return a.size() >= 5 ? static_cast<uint16_t>(a[3] | (a[4] << 8)) : 0xFFFF;
}

}  // namespace pad_poll
