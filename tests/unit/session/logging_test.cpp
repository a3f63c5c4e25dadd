/*
 * Drives the logger and its providers directly from C++, with no interpreter in between. A test
 * attaches a provider over an in-memory sink or a file, logs, and reads back the text that
 * arrived. Since a line opens with the current time, the checks cut it at the first comma, match
 * the time against a shape and compare the rest literally. RecordingSink keeps the sequence of
 * writer calls, while BuilderLogger keeps only the text that piled up.
 */
#include "internal/core/session/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/core/value/string_builder.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

using test::faultOf;

// A text sink that records each call, so the tests see how a line is
// written; it can be told to fail.
class RecordingSink final : public Object, public TextWrite, public Flushable {
 public:
  static constexpr const char* kHostName = "RecordingSink";
  // The capability bits name the same two interfaces that the overrides below hand out, so the two
  // lists have to change together.
  RecordingSink() noexcept : Object(classIdOf<RecordingSink>(), kCapTextWrite | kCapFlushable) {}
  TextWrite* asTextWrite() noexcept override { return this; }
  Flushable* asFlushable() noexcept override { return this; }

  // Each kind of call gets its own tag, so a line sent through WriteLine or rune by rune cannot
  // pass for a single WriteString.
  void WriteLine(std::string_view s) override { calls.push_back("line:" + std::string(s)); }
  void WriteRune(Rune) override { calls.push_back("rune"); }
  void WriteString(std::string_view s) override {
    // Raises before recording, so a failed write leaves no entry in `calls`.
    if (fail) raise("sink: write string: disk full");
    calls.push_back("string:" + std::string(s));
  }
  void Flush() override { calls.push_back("flush"); }

  std::vector<std::string> calls;
  bool fail = false;
};

std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  // std::getline reports no empty piece after a final separator, so it is added here: "a\n" gives
  // {"a", ""}. An empty input gives no parts at all.
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

// A logger at `level` writing to a string builder; the text after the time
// field of each line is what the line-format tests compare.
struct BuilderLogger {
  Ref<StringBuilder> out = NewStringBuilder();
  Ref<Logger> lg = makeRef<Logger>();
  // The builder is shared: the provider writes to it and text() reads it. Service and instance id
  // are fixed here, which is why the expected lines carry ",svc,inst-1,".
  explicit BuilderLogger(int64_t level) { lg->Init("svc", "inst-1", level, NewTextStreamLogProvider(out)); }
  // Returns a copy, so text taken before a Log call can be compared with the text after it.
  std::string text() const { return std::string(out->View()); }
};

// ^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$, with 'd' standing for a digit.
bool isTimeField(std::string_view s) {
  // None of the literal characters in the shape is a lower-case 'd', so the placeholder is
  // unambiguous.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only the shape is checked: a month of 99 would pass. Exact times are compared in
    // TimeIsUtcWithTruncatedMilliseconds.
    bool ok = kShape[i] == 'd' ? (s[i] >= '0' && s[i] <= '9') : s[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------- host level

TEST(Logger, FreshLoggerWritesNothing) {
  Logger lg;
  EXPECT_EQ(lg.GetLogProvider(), nullptr);
  EXPECT_EQ(lg.Service(), "");
  EXPECT_EQ(lg.InstanceId(), "");
  EXPECT_EQ(lg.Level(), 0);
  // The negative levels matter here: they are accepted once a provider is attached (see
  // WillLogAtInfo), so their refusal comes from the missing provider.
  for (int64_t level : {INT64_MIN, int64_t(-1), int64_t(0), int64_t(1), int64_t(6), int64_t(9), INT64_MAX}) {
    EXPECT_FALSE(lg.WillLog(level)) << level;
    lg.Log(level, "m", Value::integer(1));  // no provider: nothing to reach, nothing raised
  }
  // A provider alone is not enough: level 0 still refuses every positive level.
  Ref<RecordingSink> sink = makeRef<RecordingSink>();
  lg.SetLogProvider(NewTextStreamLogProvider(sink));
  for (int64_t level = 0; level <= 9; ++level) lg.Log(level, "m", Value::null());
  EXPECT_TRUE(sink->calls.empty());
}

// At Info, which is 4, a message passes when its level is not 0 and is no higher than the
// logger's. So -1 and INT64_MIN pass, 4 is the last to pass and 5 is the first refused.
TEST(Logger, WillLogAtInfo) {
  BuilderLogger b(LogLevel::Info);
  struct Case {
    int64_t level;
    bool want;
  } cases[] = {{INT64_MIN, true}, {-1, true}, {0, false}, {1, true},  {2, true},
               {3, true},         {4, true},  {5, false}, {6, false}, {INT64_MAX, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(b.lg->WillLog(c.level), c.want) << c.level;
    // The builder keeps the lines of earlier cases, so growth is measured instead of testing for
    // empty text.
    size_t before = b.text().size();
    b.lg->Log(c.level, "m", Value::null());
    EXPECT_EQ(b.text().size() > before, c.want) << "Log and WillLog disagree at " << c.level;
  }
}

TEST(LogLine, FieldsAfterTheTime) {
  // The logger's level is set equal to or above the message's so that each case is written. Levels
  // 9 and -1 have no name and print as "unknown". Message and value go in without quoting or
  // escaping, so a comma or line break in them lands in the line as it is.
  struct Case {
    int64_t loggerLevel, level;
    std::string message;
    Value value;
    std::string want;  // the line without its time field
  } cases[] = {
      {9, 9, "m", Value::integer(42), ",svc,inst-1,unknown,m,42\n"},
      {-1, -1, "m", Value::integer(42), ",svc,inst-1,unknown,m,42\n"},
      {6, 1, "boom", Value::null(), ",svc,inst-1,fatal,boom,<nil>\n"},
      {6, 6, "a,b", Value::string("x,y"), ",svc,inst-1,trace,a,b,x,y\n"},
      {6, 3, "two\nlines", Value::floating(1.5), ",svc,inst-1,warn,two\nlines,1.5\n"},
  };
  for (const Case& c : cases) {
    BuilderLogger b(c.loggerLevel);
    b.lg->Log(c.level, c.message, c.value);
    std::string line = b.text();
    // The time field holds no comma, so the first one ends it even when the message has commas of
    // its own.
    size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    EXPECT_TRUE(isTimeField(line.substr(0, comma))) << line;
    EXPECT_EQ(line.substr(comma), c.want);
  }
}

TEST(LogLine, CommaInMessageGivesSevenParts) {
  BuilderLogger b(LogLevel::Info);
  b.lg->Log(LogLevel::Info, "hello, world", Value::integer(42));
  std::string line = b.text();
  ASSERT_EQ(line.back(), '\n');
  // Without this the last part would be "42\n" and not "42".
  line.pop_back();
  std::vector<std::string> parts = splitOn(line, ',');
  // Six fields (time, service, instance, level, message, value) plus one more part, because the
  // comma inside the message splits it in two.
  ASSERT_EQ(parts.size(), 7u) << line;
  EXPECT_TRUE(isTimeField(parts[0])) << parts[0];
  EXPECT_EQ(parts[3], "info");
  EXPECT_EQ(parts[4], "hello");
  EXPECT_EQ(parts[5], " world");
  EXPECT_EQ(parts[6], "42");
}

// The -1 case needs division that rounds down: second -1 with 999 ms left over. Rounding toward
// zero would give second 0 and a negative remainder. The last case is the final millisecond that
// fits a four-digit year.
TEST(LogLine, TimeIsUtcWithTruncatedMilliseconds) {
  struct Case {
    int64_t millis;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1709647629120, "2024-03-05T14:07:09.120Z"},
      {1709647629999, "2024-03-05T14:07:09.999Z"},  // truncated, not rounded up
      {-1, "1969-12-31T23:59:59.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLogTime(c.millis), c.want) << c.millis;
}

TEST(LogLine, OneStringWriteThenFlush) {
  Ref<RecordingSink> sink = makeRef<RecordingSink>();
  Ref<TextStreamLogProvider> p = NewTextStreamLogProvider(sink);
  // Calls the provider without a logger in front, so no level check takes part. The line and its
  // newline must arrive in one WriteString, followed by one Flush.
  p->Log("s", "i", LogLevel::Error, "m", Value::boolean(true));
  ASSERT_EQ(sink->calls.size(), 2u);
  ASSERT_EQ(sink->calls[0].rfind("string:", 0), 0u) << sink->calls[0];
  // 7 is the length of the "string:" tag that the sink puts in front.
  std::string line = sink->calls[0].substr(7);
  size_t comma = line.find(',');
  EXPECT_TRUE(isTimeField(line.substr(0, comma))) << line;
  EXPECT_EQ(line.substr(comma), ",s,i,error,m,true\n");
  EXPECT_EQ(sink->calls[1], "flush");

  // A failure in the sink has to reach the caller of Log with its text unchanged.
  sink->fail = true;
  EXPECT_EQ(faultOf([&] { p->Log("s", "i", 1, "m", Value::null()); }), "sink: write string: disk full");
}

// Null and an object that lacks the interface are refused alike, with the same message.
TEST(LogProviderTest, SinkMustBeATextWrite) {
  EXPECT_EQ(faultOf([] { NewTextStreamLogProvider(nullptr); }), "NewTextStreamLogProvider: writer is not a TextWrite");
  EXPECT_EQ(faultOf([] { NewTextStreamLogProvider(makeRef<Logger>()); }),
            "NewTextStreamLogProvider: writer is not a TextWrite");
}

TEST(LogProviderTest, ProvidersAreRecognisedByClass) {
  Ref<LogProvider> out = NewStdOutLogProvider(), err = NewStdErrLogProvider();
  EXPECT_NE(out, err);
  // from() hands back the very object held in the value. For another class, null or a non-object
  // it returns nullptr and raises nothing, so callers must test the result.
  EXPECT_EQ(LogProvider::from(Value::object(out)), out.get());
  EXPECT_EQ(LogProvider::from(Value::object(makeRef<Logger>())), nullptr);
  EXPECT_EQ(LogProvider::from(Value::null()), nullptr);
  EXPECT_EQ(LogProvider::from(Value::integer(1)), nullptr);
}

// The two providers take turns on one file. Truncating on open would lose "earlier", and holding
// lines back or keeping a private write position would break the order or overwrite the other's
// text.
TEST(FileLogProvider, TwoProvidersOnOnePathAppendInOrder) {
  std::string path = test::makeTempDir("wexel-logging") + "/app.log";
  { std::ofstream(path) << "earlier\n"; }
  Ref<LogProvider> a = NewFileLogProvider(path), b = NewFileLogProvider(path);
  ASSERT_TRUE(a && b);
  a->Log("s", "a", 4, "one", Value::integer(1));
  b->Log("s", "b", 4, "two", Value::integer(2));
  a->Log("s", "a", 4, "three", Value::integer(3));
  std::vector<std::string> lines = splitOn(test::readFile(path), '\n');
  // The earlier line, three logged lines, and the empty piece that splitOn adds after the final
  // newline.
  ASSERT_EQ(lines.size(), 5u) << test::readFile(path);
  EXPECT_EQ(lines[0], "earlier");
  const char* want[] = {",s,a,info,one,1", ",s,b,info,two,2", ",s,a,info,three,3"};
  for (int i = 0; i < 3; ++i) {
    // Shifted by one because lines[0] is the text that was there before.
    const std::string& l = lines[size_t(i) + 1];
    EXPECT_EQ(l.substr(l.find(',')), want[i]);
  }
  EXPECT_EQ(lines[4], "");
}

// A path that cannot be opened gives an empty Ref, not a fault, so the caller has to check before
// using it.
TEST(FileLogProvider, UnopenablePathGivesNull) {
  std::string dir = test::makeTempDir("wexel-logging");
  EXPECT_FALSE(NewFileLogProvider(dir + "/missing/app.log"));
  EXPECT_FALSE(NewFileLogProvider(dir));  // a directory
}

}  // namespace
}  // namespace wexel
