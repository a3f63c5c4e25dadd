#include <gtest/gtest.h>

#include "internal/core/session/session.h"
#include "internal/core/value/object_dynamic.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

ApiSession persistentSession() {
  Result<ApiSession> s = NewPersistentSession();
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
  return s.value();
}

// InitConfig stores the text, then the library's initConfig turns it into
// the configuration object; its failure is InitConfig's error.
TEST(InitConfig, TurnsTheTextIntoTheConfigurationObjectOrReportsWhy) {
  ApiSession p = persistentSession();
  ASSERT_TRUE(p.InitConfig(R"({"port": 8080, "name": "svc", "tags": ["a", "b"]})").ok());
  Session* s = p.session();
  DynamicObject* cfg = s->config().objectAs<DynamicObject>();
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->Get("port").asInt(), 8080);
  EXPECT_EQ(cfg->Get("name").asString(), "svc");
  EXPECT_EQ(cfg->ItemAt(0).Name, "port");  // the text's order

  Status bad = p.InitConfig("{\"port\": ");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("Session.initConfig: "), std::string::npos) << bad.error().message();
  EXPECT_EQ(s->configJson(), "{\"port\": ");
  EXPECT_EQ(s->config().objectAs<DynamicObject>(), cfg);  // unchanged by the failure
  Status notObject = p.InitConfig("[1,2]");
  ASSERT_FALSE(notObject.ok());
  EXPECT_NE(notObject.error().message().find("Session.initConfig: configuration must be a JSON object"),
            std::string::npos)
      << notObject.error().message();
  EXPECT_EQ(s->config().objectAs<DynamicObject>(), cfg);

  (void)p.Close();
  EXPECT_EQ(p.InitConfig("{}").error().message(), "session: closed");
  EXPECT_EQ(s->configJson(), "{}");  // stored all the same
}

}  // namespace
}  // namespace wexel
