// The io thread's own replies (the pong, the too-long and malformed
// refusals) carry the request's id, so that a client numbering its requests
// can match them; the pong needs no emulation thread to answer.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "diag/command_request.h"
#include "tests/debug_server/dbg_client.h"
#include "tests/debug_server/server_fixture.h"
#include "tests/support/disc_builder.h"

namespace {

using dbg_client::request;

using IoReplies = StartedServer;

// Nothing polls the hand-off in these tests: the emulation thread is stuck,
// and every answer below comes from the io thread alone.
TEST_F(IoReplies, CarryTheRequestId) {
  struct Case {
    std::string request;
    std::string reply;
  };
  const std::string pong = R"("ok":true,"pong":true,"io_thread":true})" "\n";
  const std::string too_long = R"("ok":false,"error":"request too long"})" "\n";
  const std::string malformed = R"("ok":false,"error":"malformed request"})" "\n";
  const Case cases[] = {
      {R"({"id":7,"cmd":"ping"})", "{\"id\":7," + pong},
      {R"({"cmd":"ping","id":9})", "{\"id\":9," + pong},
      {R"({"cmd":"ping","id":"0x10"})", "{\"id\":16," + pong},
      {R"({"cmd":"ping","id":-3})", "{\"id\":-3," + pong},
      {R"({"cmd":"ping"})", "{\"id\":0," + pong},
      {R"({"cmd":"ping","id":"x"})", "{\"id\":0," + pong},
      {R"({"cmd":"ping","id":99999999999})", "{\"id\":0," + pong},
      {R"({"id":12,"cmd":"turbo","x":")" + std::string(kDebugRequestMax, 'a'), "{\"id\":12," + too_long},
      {std::string(kDebugRequestMax + 10, 'a'), "{\"id\":0," + too_long},
      {std::string(R"({"id":5,"cmd":"turbo"})") + '\0' + "x", "{\"id\":5," + malformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request(port, c.request, 5000), c.reply) << c.request.substr(0, 60);
  }
}

}  // namespace
