#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
  w->Flush();  // nothing was buffered after the close, so nothing is lost
}

// Every writer whose close closes something, closed and then written by
// each of its write operations: the write fails at once, naming the file
// and the operation, and nothing more reaches the file (or the pipe), not
// even at a later flush or close. Empty writes fail too: a closed writer
// takes nothing.
TEST_F(FileStreamsTest, EveryWriteAfterCloseFailsAtOnce) {
  using Open = std::function<Ref<Object>(const std::string&)>;
  auto platform = [](const std::string& p) {
    return std::shared_ptr<IoWriter>(OsFile::open(p, PathAccess::Truncate).value());
  };
  struct Kind {
    const char* name;
    bool text;         // a text writer, else a byte writer
    bool pipe;         // a named pipe read at the other end, else a plain file
    const char* who;   // what the message starts with; empty: the path
    Open open;
  };
  const Kind kinds[] = {
      {"text file truncate", true, false, "", [](auto& p) { return NewFileTextWriterTruncateOrCreate(p).value(); }},
      {"text file append", true, false, "", [](auto& p) { return NewFileTextWriterAppendOrCreate(p).value(); }},
      {"byte file truncate", false, false, "", [](auto& p) { return NewFileByteWriterTruncateOrCreate(p).value(); }},
      {"byte file append", false, false, "", [](auto& p) { return NewFileByteWriterAppendOrCreate(p).value(); }},
      {"text file on a pipe", true, true, "", [](auto& p) { return NewFileTextWriterAppendOrCreate(p).value(); }},
      {"byte file on a pipe", false, true, "", [](auto& p) { return NewFileByteWriterTruncateOrCreate(p).value(); }},
      {"text over a platform writer", true, false, "io writer",
       [&](auto& p) { return NewTextWriterFromWriter(platform(p)).value(); }},
      {"byte over a platform writer", false, false, "io writer",
       [&](auto& p) { return NewByteWriterFromWriter(platform(p)).value(); }},
      {"text over a platform pipe", true, true, "io writer",
       [&](auto& p) { return NewTextWriterFromWriter(platform(p)).value(); }},
  };
  const std::vector<uint8_t> two = {'t', 'w', 'o'}, none;
  struct Op {
    const char* op;  // the operation the message names
    bool text;       // a TextWrite operation, else a ByteWrite one
    std::function<void(Object*)> call;
  };
  const Op ops[] = {
      {"write line", true, [](Object* o) { o->asTextWrite()->WriteLine("two"); }},
      {"write line", true, [](Object* o) { o->asTextWrite()->WriteLine(""); }},
      {"write string", true, [](Object* o) { o->asTextWrite()->WriteString("two"); }},
      {"write string", true, [](Object* o) { o->asTextWrite()->WriteString(""); }},
      {"write string", true, [](Object* o) { o->asTextWrite()->WriteString(std::string(5000, 'b')); }},
      {"write rune", true, [](Object* o) { o->asTextWrite()->WriteRune(0xE9); }},
      {"write byte", false, [](Object* o) { byteWriteOf(o)->WriteNextByte('t'); }},
      {"write bytes", false, [&](Object* o) { byteWriteOf(o)->WriteBytes(two); }},
      {"write bytes", false, [&](Object* o) { byteWriteOf(o)->WriteBytes(none); }},
  };
  int n = 0;
  for (const Kind& k : kinds) {
    for (const Op& op : ops) {
      if (op.text != k.text) continue;
      const std::string p = path(("w" + std::to_string(n++)).c_str());
      int readEnd = -1;  // the pipe's reader, there before the writer opens
      if (k.pipe) {
        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        readEnd = open(p.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(readEnd, 0);
      }
      Ref<Object> w = k.open(p);
      if (k.text) w->asTextWrite()->WriteString("one");
      else byteWriteOf(w.get())->WriteBytes(std::vector<uint8_t>{'o', 'n', 'e'});
      w->asCloseable()->Close();

      const std::string who = *k.who ? std::string(k.who) : p;
      SCOPED_TRACE(std::string(k.name) + ", " + op.op);
      EXPECT_EQ(faultOf([&] { op.call(w.get()); }), who + ": " + op.op + ": write " + p + ": file already closed");
      EXPECT_EQ(faultOf([&] { w->asFlushable()->Flush(); }), "<no fault>");
      w = nullptr;  // dropped: nothing is handed over either

      std::string got;
      if (k.pipe) {
        char buf[64];
        for (ssize_t r; (r = read(readEnd, buf, sizeof buf)) > 0;) got.append(buf, size_t(r));
        close(readEnd);
      } else {
        got = slurp(p);
      }
      EXPECT_EQ(got, "one");
    }
  }
}

// Writers whose close closes nothing (the process's standard output as a
// session gives it to a run, a byte list) take every write after close.
TEST_F(FileStreamsTest, WritersThatCloseNothingTakeWritesAfterClose) {
  const std::string p = path("out");
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  auto out = std::make_shared<OsFile>(fd, "stdout", false);
  auto tw = NewTextWriterFromWriter(out).value();
  auto bw = NewByteWriterFromWriter(out).value();
  tw->Close();
  bw->Close();
  tw->WriteLine("a");
  tw->WriteString("b");
  tw->WriteRune('c');
  bw->WriteNextByte('d');
  bw->WriteBytes(std::vector<uint8_t>{'e'});
  close(fd);
  EXPECT_EQ(slurp(p), "a\nbcde");

  auto list = NewByteList();
  auto lw = NewByteWriterFromBytes(list).value();
  lw->Close();
  lw->WriteNextByte('x');
  lw->WriteBytes(std::vector<uint8_t>{'y'});
  EXPECT_EQ(list->Len(), 2);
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
