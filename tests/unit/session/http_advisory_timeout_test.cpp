// A send during a session's run takes the run's time limit as its own when
// it has none; a negative limit stays.
#include <gtest/gtest.h>

#include "wexelembed/embed.h"

namespace wexel {
namespace {

TEST(HttpAdvisoryTimeout, ASessionRunsLimitBecomesTheRequestsLimit) {
  Result<ApiSession> s = NewPersistentSession();
  ASSERT_TRUE(s.ok()) << s.error().message();
  ApiSessionSender send = s.value().GetSender();
  // The host is missing, so nothing goes out; the limit is written first.
  auto r = send.Send(
      "HttpReq.new^ const: rq HttpDialer.new^ const: dl "
      "rq dl.send^ drop drop rq.timeoutS $ \" \" $ "
      "-1 rq.timeoutS! rq dl.send^ drop drop rq.timeoutS $",
      30);
  EXPECT_FALSE(r.second) << r.second->message();
  EXPECT_EQ(r.first, "30 -1");
  r = send.Send("0 rq.timeoutS! rq dl.send^ drop drop rq.timeoutS $", 0);
  EXPECT_EQ(r.first, "0");
}

}  // namespace
}  // namespace wexel
