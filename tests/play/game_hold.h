// Whether a key froze the running game: the debug port answers between the
// game's frames, so while a menu holds the game a request waits for it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tests/debug_server/dbg_client.h"

namespace game_hold {

// Runs open(), then sends `probe` until one request stays unanswered for
// three seconds (the game stands still), runs close() and waits for that
// request's answer. True when the game stood still and answered the probe
// once close() had run. Requests answered at once only mean the key has
// not been acted on yet (a loaded machine can take a while to deliver it);
// after 30 s of those the game never stood still.
inline bool held_until(int port, const std::string& probe, const std::function<void()>& open,
                       const std::function<void()>& close) {
  open();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    std::future<std::string> reply = std::async(std::launch::async, [&] { return dbg_client::request(port, probe); });
    if (reply.wait_for(std::chrono::seconds(3)) == std::future_status::timeout) {
      close();
      return reply.get().find("\"ok\":true") != std::string::npos;
    }
    reply.get();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close();
  return false;
}

}  // namespace game_hold
