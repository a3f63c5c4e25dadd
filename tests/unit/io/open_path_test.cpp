// Where a path is opened: what becomes of a named pipe, a device or a
// socket for each way of opening, and how each wait on one ends on a break
// (a pipe nobody reads yet, a reader that stalls, an exit flush into it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/io/fs/fs.h"
#include "internal/core/io/fs/open_path.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/value/break_scope.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

class OpenPathTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = test::makeTempDir("wexel-open-path"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string fifo(const char* name) const {
    const std::string p = path(name);
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
  }
  // A socket bound to a name in the scratch folder; the descriptor stays
  // open for the test.
  std::string socketFile(const char* name) {
    const std::string p = path(name);
    sock_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    EXPECT_LT(p.size(), sizeof a.sun_path);
    p.copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return p;
  }
  ~OpenPathTest() override {
    if (sock_ >= 0) ::close(sock_);
  }

  std::string dir_;
  int sock_ = -1;
};

// What an open gave: "file", "waitable", or the error.
std::string openedAs(const std::string& p, PathAccess access, OtherFiles other) {
  Result<OpenedPath> r = openPath(p, access, other);
  if (!r) return r.error().message();
  ::close(r.value().fd);
  return r.value().waitable ? "waitable" : "file";
}

TEST_F(OpenPathTest, EachKindOfNameIsOpenedOrRefusedWithoutWaiting) {
  { std::ofstream(path("regular")) << "x"; }
  fs::create_directory(path("folder"));
  const std::string pipe = fifo("pipe");
  const std::string sock = socketFile("sock");
  const std::string refused = ": not a regular file";
  const struct {
    std::string path;
    PathAccess access;
    std::string wait, refuse;  // what Wait and Refuse give
  } cases[] = {
      {path("regular"), PathAccess::Read, "file", "file"},
      {path("folder"), PathAccess::Read, "file", "file"},  // its reads fail, as a plain open's do
      // A pipe opened for reading with no writer yet: nothing waits until a read.
      {pipe, PathAccess::Read, "waitable", "open " + pipe + refused},
      {"/dev/null", PathAccess::Read, "waitable", "open /dev/null" + refused},
      {"/dev/null", PathAccess::Truncate, "waitable", "open /dev/null" + refused},
      // A pipe opened for writing with no reader: refused at once (the wait
      // is the next test's).
      {pipe, PathAccess::Append, "(waits)", "open " + pipe + refused},
      {sock, PathAccess::Read, "open " + sock + ": No such device or address",
       "open " + sock + ": No such device or address"},
      {path("none"), PathAccess::Read, "open " + path("none") + ": No such file or directory",
       "open " + path("none") + ": No such file or directory"},
      {path("regular"), PathAccess::CreateNew, "open " + path("regular") + ": File exists",
       "open " + path("regular") + ": File exists"},
      {std::string("a\0b", 3), PathAccess::Read, "open \"a\\x00b\": contains a NUL byte",
       "open \"a\\x00b\": contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " access " + std::to_string(int(c.access)));
    if (c.wait != "(waits)") {
      EXPECT_EQ(openedAs(c.path, c.access, OtherFiles::Wait), c.wait);
    }
    EXPECT_EQ(openedAs(c.path, c.access, OtherFiles::Refuse), c.refuse);
  }
  // A regular file and a folder keep no O_NONBLOCK: they are as a plain open makes them.
  Result<OpenedPath> r = openPath(path("regular"), PathAccess::Read, OtherFiles::Wait);
  ASSERT_TRUE(r);
  EXPECT_EQ(::fcntl(r.value().fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(r.value().fd);
}

// Every way of writing a file by name, on a pipe that nobody reads: the open
// waits for a reader, as a blocking open would, and a break ends the wait.
TEST_F(OpenPathTest, AWriterOfAPipeNobodyReadsWaitsUntilTheBreak) {
  const std::string p = fifo("w.fifo");
  const std::string q = "\"" + p + "\"";
  const struct {
    const char* what;
    std::function<std::string()> open;
    std::string want;
  } cases[] = {
      {"File.writeBytes", [&] { return FileWriteBytes(p, {}).error().message(); },
       "File.writeBytes: open " + p + ": Interrupted system call"},
      {"text writer, truncating", [&] { return NewFileTextWriterTruncateOrCreate(p).error().message(); },
       "NewFileTextWriterTruncateOrCreate(" + q + "): open " + q + ": Interrupted system call"},
      {"text writer, appending", [&] { return NewFileTextWriterAppendOrCreate(p).error().message(); },
       "NewFileTextWriterAppendOrCreate(" + q + "): open " + q + ": Interrupted system call"},
      {"byte writer, truncating", [&] { return NewFileByteWriterTruncateOrCreate(p).error().message(); },
       "NewFileByteWriterTruncateOrCreate(" + q + "): open " + q + ": Interrupted system call"},
      {"byte writer, appending", [&] { return NewFileByteWriterAppendOrCreate(p).error().message(); },
       "NewFileByteWriterAppendOrCreate(" + q + "): open " + q + ": Interrupted system call"},
  };
  for (const auto& c : cases) {
    int asked = 0;
    BreakScope scope([&asked] { return ++asked >= 3; });  // the third look sees the break
    EXPECT_EQ(c.open(), c.want) << c.what;
    EXPECT_GE(asked, 3) << c.what;
  }
}

// A pipe with a reader is written as a file is, the reader's pace setting
// the writer's (more than the pipe holds at once), also when the reader
// comes only after the writer has begun to wait.
TEST_F(OpenPathTest, APipeWithAReaderIsWrittenWhole) {
  const std::string p = fifo("r.fifo");
  const std::vector<uint8_t> bytes(size_t(1) << 20, 'z');
  const auto began = std::chrono::steady_clock::now();
  BreakScope bound([began] { return std::chrono::steady_clock::now() - began > std::chrono::seconds(60); });
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int fd = ::open(p.c_str(), O_RDONLY);  // waits for the writer, which waits for it
    ASSERT_GE(fd, 0);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      got.append(buf, size_t(n));
      if (got.size() < 8192) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
  });
  Status st = FileWriteBytes(p, bytes);
  reader.join();
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(got.size(), bytes.size());
}

// A reader that holds the pipe open and reads nothing: each write that
// waits for room hears the break, through every writer, and so does the
// flush at the program's exit, which gives up once its patience is over.
TEST_F(OpenPathTest, WritesIntoAStalledPipeEndOnTheBreak) {
  const std::string p = fifo("s.fifo");
  const int stalled = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(stalled, 0);
  const size_t room = size_t(::fcntl(stalled, F_GETPIPE_SZ));
  const std::vector<uint8_t> more(room + 1, 'm');
  {
    int asked = 0;
    BreakScope scope([&asked] { return ++asked >= 3; });
    EXPECT_EQ(FileWriteBytes(p, more).error().message(), "File.writeBytes: write " + p + ": Interrupted system call");
  }
  // Drain what that write left, so each case starts with the pipe empty.
  auto drain = [&] {
    char buf[4096];
    while (::read(stalled, buf, sizeof buf) > 0) {
    }
  };
  drain();
  Ref<ByteWriter> w = NewFileByteWriterAppendOrCreate(p).value();
  {
    int asked = 0;
    BreakScope scope([&asked] { return ++asked >= 3; });
    EXPECT_EQ(test::faultOf([&] { w->WriteBytes(more); }),
              p + ": write bytes: write " + p + ": Interrupted system call");
  }
  w = nullptr;
  drain();
  // The exit's flush: the pipe filled to the brim, one byte buffered.
  Ref<TextWriter> t = NewFileTextWriterAppendOrCreate(p).value();
  t->WriteString(std::string(room, 'f'));  // at least a buffer's worth goes straight through
  t->WriteString("!");
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::string> lost = FlushOpenFileWriters(std::chrono::milliseconds(200));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));  // a hang bound
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0], p + ": exit flush: write " + p + ": Interrupted system call");
  t = nullptr;
  ::close(stalled);
}

// A path a library opens itself is checked first: a pipe, a device or a
// socket never reaches it; what it may create, or report on itself, does.
TEST_F(OpenPathTest, APathForALibraryIsARegularFileOrNothingYet) {
  { std::ofstream(path("db")) << ""; }
  fs::create_directory(path("folder"));
  const std::string pipe = fifo("pipe");
  const std::string sock = socketFile("sock");
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {"", "ok"},
      {path("db"), "ok"},
      {path("missing"), "ok"},
      {path("folder"), "ok"},
      {path("missing/deeper"), "ok"},
      {pipe, "open " + pipe + ": not a regular file"},
      {"/dev/zero", "open /dev/zero: not a regular file"},
      {sock, "open " + sock + ": not a regular file"},
      {std::string("a\0b", 3), "open \"a\\x00b\": contains a NUL byte"},
  };
  for (const auto& c : cases) {
    Status st = checkPathForLibrary(c.path);
    EXPECT_EQ(st ? "ok" : st.error().message(), c.want) << c.path;
  }
}

}  // namespace
}  // namespace wexel
