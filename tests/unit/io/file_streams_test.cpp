#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/core/io/stream/providers.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

using test::faultOf;

class FileStreamsTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wexel-streams-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void put(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

  fs::path dir_;
};

TEST_F(FileStreamsTest, MissingFileErrorNamesThePathTwice) {
  std::string p = path("missing");
  auto r = NewFileTextReader(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "NewFileTextReader(\"" + p + "\"): open \"" + p + "\": No such file or directory");
  EXPECT_TRUE(r.error().is("No such file or directory"));
  EXPECT_EQ(NewFileByteReader(p).error().message().rfind("NewFileByteReader(\"", 0), 0u);
  auto w = NewFileTextWriterAppendOrCreate(path("no/such/dir"));
  EXPECT_EQ(w.error().message().rfind("NewFileTextWriterAppendOrCreate(\"", 0), 0u);
}

TEST_F(FileStreamsTest, TextReaderTurnsInvalidBytesIntoReplacementRunes) {
  std::string p = path("bad.txt");
  put(p, "a\xFF\xC3(\xC3\xA9");
  auto r = NewFileTextReader(p).value();
  std::vector<Rune> got;
  for (auto [c, end] = r->GetNextRune(); !end; std::tie(c, end) = r->GetNextRune()) got.push_back(c);
  EXPECT_EQ(got, (std::vector<Rune>{'a', 0xFFFD, 0xFFFD, '(', 0xE9}));
  r->Close();
}

TEST_F(FileStreamsTest, AppendKeepsTruncateEmptiesBothCreate) {
  std::string a = path("a"), t = path("t"), fresh = path("fresh");
  put(a, "old;");
  put(t, "old;");
  auto wa = NewFileTextWriterAppendOrCreate(a).value();
  auto wt = NewFileTextWriterTruncateOrCreate(t).value();
  auto wf = NewFileByteWriterTruncateOrCreate(fresh).value();
  EXPECT_EQ(slurp(t), "");  // emptied on opening
  wa->WriteLine("new");
  wt->WriteString("new");
  const uint8_t bytes[] = {'x', 'y'};
  wf->WriteBytes(bytes);
  wf->WriteNextByte('z');
  wa->Close();
  wt->Close();
  wf->Close();
  EXPECT_EQ(slurp(a), "old;new\n");
  EXPECT_EQ(slurp(t), "new");
  EXPECT_EQ(slurp(fresh), "xyz");
  auto wa2 = NewFileByteWriterAppendOrCreate(a).value();
  wa2->WriteNextByte('!');
  wa2->Close();
  EXPECT_EQ(slurp(a), "old;new\n!");
}

TEST_F(FileStreamsTest, OutputIsBufferedUntilFlushUnlessLarge) {
  std::string p = path("buf");
  auto w = NewFileTextWriterTruncateOrCreate(p).value();
  w->WriteString("hello");
  EXPECT_EQ(slurp(p), "");
  w->Flush();
  EXPECT_EQ(slurp(p), "hello");
  std::string big(5000, 'b');
  w->WriteString(big);  // larger than the buffer: reaches the file at once
  EXPECT_EQ(slurp(p).size(), 5005u);
  w->WriteRune(0xE9);
  w->Close();
  EXPECT_EQ(slurp(p), "hello" + big + "\xC3\xA9");
}

TEST_F(FileStreamsTest, SecondCloseReportsAClosedFile) {
  std::string p = path("twice");
  put(p, "abc");
  auto r = NewFileByteReader(p).value();
  EXPECT_EQ(r->GetNextByte(), std::make_pair(uint8_t('a'), false));
  r->Close();
  // What the buffer holds can still be read; then the closed file fails.
  EXPECT_EQ(r->ReadBytes(10), (std::vector<uint8_t>{'b', 'c'}));
  EXPECT_EQ(faultOf([&] { r->GetNextByte(); }), p + ": read byte: read " + p + ": file already closed");
  EXPECT_TRUE(r->ReadBytes(4).empty());  // a failure with no bytes is swallowed
  EXPECT_EQ(faultOf([&] { r->Close(); }), p + ": close: close " + p + ": file already closed");

  auto w = NewFileTextWriterTruncateOrCreate(p).value();
  w->Close();
  EXPECT_EQ(faultOf([&] { w->Close(); }), p + ": close: close " + p + ": file already closed");
  w->WriteString("late");  // buffered; the file is gone
  EXPECT_EQ(faultOf([&] { w->Flush(); }), p + ": flush: write " + p + ": file already closed");
}

// A disk that refuses every write: the failure shows on flush and on close,
// stays (every later flush repeats it), and nothing claims success.
TEST_F(FileStreamsTest, FailedDiskWriteIsReportedOnFlushAndClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto w = NewFileTextWriterAppendOrCreate("/dev/full").value();
  w->WriteString("hello");  // only buffered so far
  const std::string err = "write /dev/full: No space left on device";
  EXPECT_EQ(faultOf([&] { w->Flush(); }), "/dev/full: flush: " + err);
  EXPECT_EQ(faultOf([&] { w->Flush(); }), "/dev/full: flush: " + err);
  EXPECT_EQ(faultOf([&] { w->WriteString("x"); }), "/dev/full: write string: " + err);
  EXPECT_EQ(faultOf([&] { w->WriteLine("x"); }), "/dev/full: write line: " + err);
  EXPECT_EQ(faultOf([&] { w->Close(); }), "/dev/full: close flush: " + err);
  EXPECT_EQ(faultOf([&] { w->Close(); }), "/dev/full: close flush: " + err);

  // A write larger than the buffer fails at once.
  auto b = NewFileByteWriterAppendOrCreate("/dev/full").value();
  std::vector<uint8_t> big(5000, 1);
  EXPECT_EQ(faultOf([&] { b->WriteBytes(big); }), "/dev/full: write bytes: " + err);
}

// Runs f with the process descriptor fd pointing at a file; returns what
// was written to it.
template <class F>
std::string captureFd(int fd, const std::string& file, F f) {
  int saved = dup(fd);
  int tmp = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(tmp, fd);
  close(tmp);
  f();
  dup2(saved, fd);
  close(saved);
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(FileStreamsTest, StderrWriterBuffersAndNeverSplitsALine) {
  constexpr int kThreads = 4, kLines = 300;
  const std::string line(60, 'x');
  std::string out = captureFd(STDERR_FILENO, path("err"), [&] {
    auto w = NewStderrTextWriter();
    w->WriteString("held");
    EXPECT_EQ(lseek(STDERR_FILENO, 0, SEEK_CUR), 0);  // still in the buffer
    w->Close();  // does nothing
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) w->WriteLine(std::to_string(t) + line);
      });
    for (auto& t : ts) t.join();
    w->Flush();
  });
  ASSERT_EQ(out.rfind("held", 0), 0u);
  std::istringstream in(out.substr(4));
  std::string got;
  int n = 0;
  while (std::getline(in, got)) {
    ASSERT_EQ(got.size(), line.size() + 1) << n;
    ++n;
  }
  EXPECT_EQ(n, kThreads * kLines);
}

TEST_F(FileStreamsTest, StdoutWriterAndStdinReader) {
  std::string out = captureFd(STDOUT_FILENO, path("out"), [] {
    auto w = NewStdoutTextWriter();
    w->WriteLine("to stdout");
    w->Flush();
  });
  EXPECT_EQ(out, "to stdout\n");

  std::string p = path("in");
  put(p, "first\r\nsecond");
  int saved = dup(STDIN_FILENO);
  int fd = open(p.c_str(), O_RDONLY);
  dup2(fd, STDIN_FILENO);
  close(fd);
  auto r = NewStdinTextReader();
  auto l1 = r->ReadLine(), l2 = r->ReadLine(), l3 = r->ReadLine();
  r->Close();  // does nothing to the process stream
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(l1, std::make_pair(std::string("first"), false));
  EXPECT_EQ(l2, std::make_pair(std::string("second"), false));
  EXPECT_EQ(l3, std::make_pair(std::string(), true));
}

}  // namespace
}  // namespace wexel
