// Files, directories and the walk, as the host and scripts see them. Each
// test works in a scratch directory made the process's working directory,
// so the scripts use short relative paths.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/outer_interpreter.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"
#include "internal/core/io/fs/fs.h"
#include "internal/core/io/fs/path_rules.h"
#include "internal/core/text/datetime.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/io/stream/streams.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/value_key.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/other_user.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

struct Script {
  Ref<Task> task = CreateLocalTask();
  std::unique_ptr<RunProvider> rp = NewRunProviderWithLimits(1024, 1024, 256);

  explicit Script(uint32_t restrict = 0) { task->restrict = restrict; }
  std::string operator()(const std::string& text) {
    rp->DataStack.Clear();
    InterpretResult r = InterpretSource(task.get(), rp.get(), text);
    return r.output + (r.err.ok() ? "" : "ERROR: " + r.err.error().message());
  }
};

class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    Status st = InitGlobalExecutionEnvironment();
    ASSERT_TRUE(st.ok()) << st.error().message();
    old_ = fs::current_path();
    dir_ = test::makeTempDir("wexel-fs");
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static void put(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

  fs::path old_;
  std::string dir_;
};

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string text(const Value& v) { return std::string(v.asString()); }

std::vector<std::string> walk(const std::string& root, int64_t flags, size_t limit = SIZE_MAX) {
  Dir d(root);
  Ref<FileSystemIter> it = FileSystemIter::New(&d, flags);
  std::vector<std::string> out;
  while (out.size() < limit && it->GetNext()) {
    FileInfo* fi = it->Current().objectAs<FileInfo>();
    out.push_back(text(fi->Path) + "|" + text(fi->Name) + (fi->IsDir ? "/" : "") + (fi->IsSymlink ? "@" : ""));
  }
  return out;
}

TEST_F(FsTest, TheTourOfStreamsFilesAndDirectories) {
  Script run;
  std::string script = R"(
"n.txt" TextWriter.newFromFileTruncateOrCreate^ const: tw
"one" tw.writeLine^ "two" tw.writeString^ tw.close^
"n.txt" TextReader.newFromFile^ const: tr
tr.readLine^ $ sp $ sp tr.readLine^ $ sp $ sp tr.readLine^ $ nl
"nope.txt" TextReader.newFromFile?^ $ sp $ nl
2 LineBufferTextWriter.new^ const: w
"a" w.writeLine^ "b" w.writeLine^ "c" w.writeLine^ w.toString^ $
"d/e" Dir.mkdir^ $ nl
"d/e/a.txt" "hello" File.writeText^ "d/e/a.txt" File.readText^ $ nl
"d/e/a.txt" "d/e" File.copy^ $ sp $ nl
"d/e/a.txt" "d" File.copy^ $ nl
"d/e/a.txt" Dir.mkdir^ $ sp $ nl
"a/b/../c.txt" Path.clean^ $ sp "archive.tar.gz" Path.extname^ $ nl
: walk "d" Dir.new^ >xs Dir.IterAll x:.iter^ xs> drop foreach i .path $ "/" $ .name $ nl drop /foreach ;
walk
: runes "hé" TextReader.newFromString^ drop foreach "[" $ i $ "]" $ /foreach ; runes
)";
  EXPECT_EQ(run(script),
            "true one true two false\n"
            "false NewFileTextReader(\"nope.txt\"): open \"nope.txt\": No such file or directory\n"
            "b\nc\ntrue\nhello\n"
            "false File.copy: destination \"d/e/a.txt\" already exists\n"
            "true\n"
            "false Dir.mkdir: \"d/e/a.txt\" exists and is not a directory\n"
            "a/c.txt .gz\n"
            "d/a.txt\nd/e\nd/e/a.txt\n"
            "[104][233]");
}

// Every member that carries a bit, under each of the three file bits:
// refused exactly when the mask shares a bit, and nothing is created.
TEST_F(FsTest, RestrictionBitsRefuseExactlyTheirMembers) {
  put("f.txt", "x");
  fs::create_directory("sub");
  struct Case {
    const char* text;
    uint32_t bits;
  };
  const Case cases[] = {
      {R"("f.txt" TextReader.newFromFile^ .close^)", 0x1000},
      {R"("f.txt" TextReader.newFromFile?^ drop .close^)", 0x1000},
      {R"("f.txt" ByteReader.newFromFile^ .close^)", 0x1000},
      {R"("f.txt" ByteReader.newFromFile?^ drop .close^)", 0x1000},
      {R"("w1" TextWriter.newFromFileAppendOrCreate^ .close^)", 0x2000},
      {R"("w2" TextWriter.newFromFileAppendOrCreate?^ drop .close^)", 0x2000},
      {R"("w3" TextWriter.newFromFileTruncateOrCreate^ .close^)", 0x2000},
      {R"("w4" TextWriter.newFromFileTruncateOrCreate?^ drop .close^)", 0x2000},
      {R"("w5" ByteWriter.newFromFileAppendOrCreate^ .close^)", 0x2000},
      {R"("w6" ByteWriter.newFromFileAppendOrCreate?^ drop .close^)", 0x2000},
      {R"("w7" ByteWriter.newFromFileTruncateOrCreate^ .close^)", 0x2000},
      {R"("w8" ByteWriter.newFromFileTruncateOrCreate?^ drop .close^)", 0x2000},
      {R"("f.txt" File.exists?^ drop)", 0x4000},
      {R"("f.txt" File.fileExists?^ drop)", 0x4000},
      {R"("f.txt" File.info^ drop drop)", 0x4000},
      {R"("w9" File.delete^ drop)", 0x2000},
      {R"("w10" "w11" File.move^ drop)", 0x2000},
      {R"("f.txt" "sub" File.copy^ drop)", 0x3000},
      {R"("f.txt" File.readBytes^ drop)", 0x1000},
      {R"("f.txt" File.readBytes?^ drop drop)", 0x1000},
      {R"("w12" ByteList.new^ File.writeBytes^)", 0x2000},
      {R"("w13" ByteList.new^ File.writeBytes?^ drop)", 0x2000},
      {R"("f.txt" File.readText^ drop)", 0x1000},
      {R"("f.txt" File.readText?^ drop drop)", 0x1000},
      {R"("w14" "t" File.writeText^)", 0x2000},
      {R"("w15" "t" File.writeText?^ drop)", 0x2000},
      {R"(Dir.cwd^ drop)", 0x4000},
      // The working directory steers every task's files and environment.
      {R"("." Dir.setCwd^ drop)", 0x7010},
      {R"("f.txt" Dir.exists?^ drop)", 0x4000},
      {R"("f.txt" Dir.info^ drop drop)", 0x4000},
      {R"("w16/x" Dir.mkdir^ drop)", 0x2000},
      {R"("sub" Dir.new^ >xs 0 x:.iter^ xs> drop drop)", 0x4000},
      {R"("x" Path.abs^ drop)", 0x4000},
      // No bits: these run under every mask.
      {R"("x" TextReader.newFromString^ drop drop)", 0},
      {R"(ByteList.new^ ByteReader.newFromBytes^ drop drop)", 0},
      {R"(ByteList.new^ ByteWriter.newFromBytes^ drop drop)", 0},
      {R"("a" "b" Path.join^ "a/b" Path.split^ "a" Path.clean^ "a.b" Path.basename^ "a/b" Path.dirname^ "a.b" Path.extname^)", 0},
      {R"("a.b" File.getBaseExt^ "a" "b" File.makeName^ "." Dir.new^ .string)", 0},
      {R"(3 LineBufferTextWriter.new^ 3 LineBufferTextWriter.newSync^)", 0},
  };
  for (uint32_t mask : {0x1000u, 0x2000u, 0x4000u}) {
    for (const Case& c : cases) {
      // The destinations must not exist, the sources must.
      fs::remove_all("w16");
      for (int i = 1; i <= 15; ++i) fs::remove("w" + std::to_string(i));
      fs::remove("sub/f.txt");
      put("w9", "");
      put("w10", "");
      Script run(mask);
      std::string got = run(c.text);
      const bool refused = (c.bits & mask) != 0;
      EXPECT_EQ(got.find("operation not allowed") != std::string::npos, refused)
          << c.text << " under " << std::hex << mask << ": " << got;
      if (refused) {
        EXPECT_FALSE(fs::exists("w1") || fs::exists("w12") || fs::exists("w14") || fs::exists("w16") ||
                     fs::exists("sub/f.txt") || fs::exists("w11"))
            << c.text;
        EXPECT_TRUE(fs::exists("w9") && fs::exists("w10")) << c.text;
      } else {
        EXPECT_EQ(got.find("ERROR"), std::string::npos) << c.text << ": " << got;
      }
    }
  }
}

TEST_F(FsTest, MoveAndCopyNeverReplaceAndReportTheirFailures) {
  put("a", "A");
  put("b", "B");
  fs::create_directory("dd");
  Script run;
  EXPECT_EQ(run(R"("a" "b" File.move^ $ sp $)"), "false File.move: destination \"b\" already exists");
  EXPECT_EQ(test::readFile("a") + test::readFile("b"), "AB");
  EXPECT_EQ(run(R"("a" "dd" File.move^ $ sp $)"), "false File.move: destination \"dd\" already exists");
  EXPECT_EQ(run(R"("nope" "c" File.move^ $ sp $)"),
            "false File.move: rename nope c: No such file or directory");
  EXPECT_EQ(run(R"("a" "c" File.move^ $ "a" File.exists?^ $ "c" File.readText^ $)"), "truefalseA");
  EXPECT_EQ(run(R"("c" "b" File.copy^ $ sp $)"), "false File.copy: \"b\" is not a directory");
  EXPECT_EQ(run(R"("nope" "dd" File.copy^ $ sp $)"),
            "false File.copy: open src: open nope: No such file or directory");
  EXPECT_EQ(run(R"("c" "missing" File.copy^ $ sp $)"),
            "false File.copy: dest dir: stat missing: No such file or directory");
  // A directory as the source fails while reading and leaves no target.
  fs::create_directory("srcdir");
  EXPECT_EQ(run(R"("srcdir" "dd" File.copy^ $ sp $)"),
            "false File.copy: read srcdir: Is a directory");
  EXPECT_FALSE(fs::exists("dd/srcdir"));
  EXPECT_EQ(run(R"("c" "dd" File.copy^ $ "dd/c" File.readText^ $)"), "trueA");
  EXPECT_EQ(run(R"("dd" File.delete^ $ sp $)"), "false File.delete: remove dd: Directory not empty");
  EXPECT_EQ(run(R"("nodir/x" "t" File.writeText?^ $ sp $)"),
            "false File.writeText: open nodir/x: No such file or directory");
  // A symbolic-link loop makes the existence test fail, not answer.
  fs::create_symlink("loop", "loop");
  EXPECT_EQ(run(R"("c" "loop" File.move^)"),
            "ERROR: File.fileExists?: stat \"loop\": Too many levels of symbolic links");
}

// Each whole-file write that fails says which member the script called and
// on which file: into a folder, and into a folder that does not exist.
TEST_F(FsTest, WholeFileWritesNameTheMemberAndTheFile) {
  fs::create_directory("dd");
  const struct {
    std::string text, want;
  } cases[] = {
      {R"("dd" "t" File.writeText^)", "ERROR: File.writeText: open dd: Is a directory"},
      {R"("dd" "t" File.writeText?^ $ sp $)", "false File.writeText: open dd: Is a directory"},
      {R"("dd" 2 ByteList.newWithLen^ File.writeBytes^)", "ERROR: File.writeBytes: open dd: Is a directory"},
      {R"("dd" 2 ByteList.newWithLen^ File.writeBytes?^ $ sp $)", "false File.writeBytes: open dd: Is a directory"},
      {R"("no/x" "t" File.writeText^)", "ERROR: File.writeText: open no/x: No such file or directory"},
      {R"("no/x" 2 ByteList.newWithLen^ File.writeBytes^)",
       "ERROR: File.writeBytes: open no/x: No such file or directory"},
  };
  for (const auto& c : cases) {
    Script run;
    EXPECT_EQ(run(c.text), c.want) << c.text;
  }
}

// A copy goes by steps and looks at the break before each: one cut short
// removes what it had written and closes both files. Only a regular file
// is a source: a named pipe would wait for its writer and a device may never
// end; each is refused before anything is created.
TEST_F(FsTest, ACopyCutShortRemovesWhatItWrote) {
  constexpr int64_t kSize = int64_t(24) << 20;  // more than one step
  put("big", "");
  fs::resize_file("big", uintmax_t(kSize));
  fs::create_directory("dd");
  const int before = openDescriptors();
  int asked = 0;
  uintmax_t written = 0;  // what the target held when the break came
  Status st;
  {
    BreakScope scope([&] {
      if (++asked < 2) return false;
      written = fs::file_size("dd/big");
      return true;
    });
    st = fileCopyToDir("big", "dd");
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "File.copy: read big: Interrupted system call");
  EXPECT_GT(written, 0u);
  EXPECT_FALSE(fs::exists("dd/big"));
  EXPECT_EQ(openDescriptors(), before);
  // Without a break the same copy is whole.
  ASSERT_TRUE(fileCopyToDir("big", "dd"));
  EXPECT_EQ(fs::file_size("dd/big"), uintmax_t(kSize));

  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  Script run;
  for (const char* src : {"pipe", "/dev/zero", "/dev/null"}) {
    EXPECT_EQ(run(format(R"("%s" "dd" File.copy^ $ sp $)", src)),
              format("false File.copy: open src: open %s: not a regular file", src));
    EXPECT_FALSE(fs::exists(fs::path("dd") / fs::path(src).filename())) << src;
  }
}

TEST_F(FsTest, WholeFilesKeepTheirBytes) {
  put("bin", std::string("a\xff\0b", 4));
  put("empty", "");
  Script run;
  EXPECT_EQ(run(R"("bin" File.readText^ "bin2" swap File.writeText^ "empty" File.readBytes^ .len $)"), "0");
  EXPECT_EQ(test::readFile("bin2"), std::string("a\xff\0b", 4));
  EXPECT_EQ(run(R"("bin" File.readBytes?^ $ .len $)"), "true4");
  EXPECT_EQ(run(R"("nope" File.readText^)"), "ERROR: File.readText: open nope: No such file or directory");
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(run(R"("/dev/full" "x" File.writeText?^ $ sp $)"),
              "false File.writeText: write /dev/full: No space left on device");
  }
  EXPECT_EQ(run(R"("report" ".txt" File.makeName^ $ sp "report" "." File.makeName^ $ sp "report" "..txt" File.makeName^ $)"),
            "report.txt report report..txt");
}

// A whole-file read grows through the allocation check, whatever the file
// says it holds: a device that never ends (also as a module's description),
// a line that never ends, a sparse file larger than the limit (refused
// before anything is read). Each refusal is one a script may catch. The
// limit is lowered to 4 MiB, so a device is refused when its fifth MiB
// would double its room to 8 MiB.
// The allocation limit lowered for one scope.
struct LoweredAllocationLimit {
  explicit LoweredAllocationLimit(uint64_t bytes) { setScriptAllocationLimit(bytes); }
  ~LoweredAllocationLimit() { setScriptAllocationLimit(0); }
};

TEST_F(FsTest, WholeFileReadsStayUnderTheAllocationLimit) {
  LoweredAllocationLimit lowered(uint64_t(4) << 20);
  int fd = ::open("sparse", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, int64_t(64) << 20), 0);
  ::close(fd);
  fs::create_directory("m");
  ASSERT_EQ(::symlink("/dev/zero", "m/_MODULE_"), 0);
  Script run;
  const struct {
    const char* reader;
    const char* refusal;  // the whole message, or its start when it ends in a space
  } cases[] = {
      {R"("/dev/zero" File.readText^)", "File.readText: cannot allocate 8388608 bytes"},
      {R"("/dev/zero" File.readBytes^)", "File.readBytes: cannot allocate 8388608 bytes"},
      {R"("/dev/urandom" File.readText^)", "File.readText: cannot allocate "},
      {R"("sparse" File.readText^)", "File.readText: cannot allocate 67108865 bytes"},
      {R"("/dev/zero" compileFromManifest)", "compileFromManifest: cannot allocate 8388608 bytes"},
      {R"("/dev/zero" TextReader.newFromFile^ .readLine^)", "TextReader.readLine: cannot allocate "},
      {R"("/dev/zero" Image.newFromFile^)", "Image.newFromFile: cannot allocate 8388608 bytes"},
      {R"("/dev/zero" Mat2c.newFromFile^)", "Mat2c.newFromFile: cannot allocate 8388608 bytes"},
      {R"(DynamicObject.new^ >xs "m" x:.path! "acme/m" xs> install)", "install: cannot allocate 8388608 bytes"},
  };
  int word = 0;
  for (const auto& c : cases) {
    ++word;
    std::string got = run(format(": reads%d try %s \"not reached\" $ catch $ /try ; reads%d", word, c.reader, word));
    const std::string want = c.refusal;
    if (want.ends_with(' ')) EXPECT_TRUE(got.starts_with(want) && got.ends_with(" bytes")) << c.reader << ": " << got;
    else EXPECT_EQ(got, want) << c.reader;
  }
  // The result form hands the refusal over as its other errors.
  EXPECT_EQ(run(R"("/dev/zero" File.readText?^ $ sp $)"), "false File.readText: cannot allocate 8388608 bytes");
  EXPECT_EQ(run(R"("sparse" File.readBytes?^ $ sp $)"), "false File.readBytes: cannot allocate 67108865 bytes");
}

// A read of a device that always has bytes ready looks at the break before
// each chunk, so a break ends it as it ends a wait, also a line that never
// ends. A compile of such a device fails at its first byte and ends there,
// where the drain of the failed unit used to read the device on forever.
TEST_F(FsTest, ABreakEndsTheReadOfADeviceThatNeverEnds) {
  LoweredAllocationLimit lowered(uint64_t(64) << 20);  // a read the break misses is refused soon
  int asked = 0;
  {
    BreakScope scope([&asked] { return ++asked >= 3; });
    auto r = FileReadText("/dev/zero");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "File.readText: read /dev/zero: Interrupted system call");
    asked = 0;
    Ref<TextReader> reader = NewFileTextReader("/dev/zero").value();
    std::string line;
    EXPECT_EQ(test::faultOf([&] { reader->ReadLineInto(line); }),
              "/dev/zero: read rune: read /dev/zero: Interrupted system call");
  }
  EXPECT_GE(asked, 3);
  // A compile refused at the device's first byte reads no more of it.
  Script run;
  std::string got = run(R"("/dev/zero" compileFromFile "after" $)");
  EXPECT_NE(got.find("dangerous character U+0000"), std::string::npos) << got;
  EXPECT_EQ(got.find("after"), std::string::npos) << got;
}

// The members that read a picture file whole hear the break of their run:
// under a limit of 1 GiB a missed break would read /dev/zero until refused.
TEST_F(FsTest, ABreakEndsAPictureReadOfADeviceThatNeverEnds) {
  LoweredAllocationLimit lowered(uint64_t(1) << 30);
  for (const char* reader : {"Image.newFromFile^", "Mat2c.newFromFile^"}) {
    Script run;
    std::thread breaker([&run] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      run.task->Break();
    });
    std::string got = run(format(R"("/dev/zero" %s "after" $)", reader));
    breaker.join();
    EXPECT_EQ(got.find("after"), std::string::npos) << reader << ": " << got;
    EXPECT_EQ(got.find("cannot allocate"), std::string::npos) << reader << ": " << got;
  }
}

// Every wait of a run hears its break, though no member opens anything for
// it: the engine's foreach reading a reader through its iterator, a reader's
// members, the whole-file reads and a compile, each on a named pipe whose
// writer stays silent. The break comes from another thread once the run
// waits; the run ends there, interrupted.
TEST_F(FsTest, EveryWaitOfARunHearsItsBreak) {
  ASSERT_EQ(::mkfifo("silent", 0600), 0);
  const int writer = ::open("silent", O_RDWR);  // a writer that never writes
  ASSERT_GE(writer, 0);
  const char* cases[] = {
      ": w1 `silent` TextReader.newFromFile^ foreach drop /foreach ; w1",
      ": w2 `silent` TextReader.newFromFile^ >xs begin x:.readLine^ while drop repeat xdrop ; w2",
      "`silent` TextReader.newFromFile^ .getNextRune^",
      "`silent` ByteReader.newFromFile^ .getNextByte^",
      "`silent` ByteReader.newFromFile^ >xs 10 x:.readBytes^",
      "`silent` File.readText^",
      "`silent` File.readBytes?^",
      "`silent` compileFromFile",
  };
  for (std::string c : cases) {
    // compileFromFile looks for a relative name among the library's places.
    if (c.ends_with("compileFromFile")) c = "`" + dir_ + "/silent` compileFromFile";
    Script run;
    std::thread breaker([&run] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      run.task->Break();
    });
    std::string got = run(c + " \"after\" $");
    breaker.join();
    EXPECT_EQ(got, "ERROR: interrupted") << c;
  }
  ::close(writer);
  EXPECT_FALSE(BreakScope::requested()) << "a run left its break heard on the thread";
}

// A whole-file read of a source that tells no size (a pipe) goes on in
// pieces past the first 32 MiB; the pieces are joined in order, every byte
// kept.
TEST_F(FsTest, AWholeFileReadInPiecesKeepsEveryByteInOrder) {
  ASSERT_EQ(::mkfifo("long.fifo", 0600), 0);
  std::string want(size_t(70) << 20, '\0');
  for (size_t i = 0; i < want.size(); ++i) want[i] = char(i * 7 % 251);
  want += "the end";
  for (int asBytes = 0; asBytes < 2; ++asBytes) {
    std::thread writer([&want] {
      int fd = ::open("long.fifo", O_WRONLY);
      for (size_t done = 0; fd >= 0 && done < want.size();) {
        ssize_t n = ::write(fd, want.data() + done, want.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      if (fd >= 0) ::close(fd);
    });
    std::string got;
    if (asBytes) {
      auto r = FileReadBytes("long.fifo");
      if (r) got.assign(r.value()->Bytes().begin(), r.value()->Bytes().end());
      else got = r.error().message();
    } else {
      auto r = FileReadText("long.fifo");
      got = r ? r.value() : r.error().message();
    }
    writer.join();
    EXPECT_EQ(got.size(), want.size()) << asBytes;
    EXPECT_TRUE(got == want) << (asBytes ? "File.readBytes" : "File.readText");
  }
}

// A regular file never waits, yet its read may be long (a line of gigabytes
// without a line feed): every reader of a file looks at the break before
// each read, as it does for a device. The file is sparse, so nothing is
// written; a reader that misses the break reads all of its 16 MiB.
TEST_F(FsTest, ABreakEndsTheReadOfALongRegularFile) {
  LoweredAllocationLimit lowered(uint64_t(256) << 20);
  constexpr int64_t kSize = int64_t(16) << 20;
  int fd = ::open("long", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  ::close(fd);
  const struct {
    const char* reader;
    std::function<std::string()> read;  // the failure, or how much was read
    const char* want;
  } cases[] = {
      {"File.readText", [] { auto r = FileReadText("long"); return r ? "read whole" : r.error().message(); },
       "File.readText: read long: Interrupted system call"},
      {"File.readBytes", [] { auto r = FileReadBytes("long"); return r ? "read whole" : r.error().message(); },
       "File.readBytes: read long: Interrupted system call"},
      {"TextReader.readLine",
       [] {
         Ref<TextReader> reader = NewFileTextReader("long").value();
         std::string line;
         return test::faultOf([&] { reader->ReadLineInto(line); });
       },
       "long: read rune: read long: Interrupted system call"},
      // A failed read of bytes reads as the end.
      {"ByteReader.readBytes",
       [] {
         Ref<ByteReader> reader = NewFileByteReader("long").value();
         int64_t got = 0;
         for (size_t n; (n = reader->ReadBytes(int64_t(1) << 20).size()) > 0;) got += int64_t(n);
         return got < kSize ? std::string("ended early") : "read whole";
       },
       "ended early"},
  };
  for (const auto& c : cases) {
    int asked = 0;
    BreakScope scope([&asked] { return ++asked >= 3; });
    EXPECT_EQ(c.read(), c.want) << c.reader;
    EXPECT_GE(asked, 3) << c.reader;
  }
}

// A buffer that grows by doubling is refused before the allocation that
// would pass the limit, not after it: the check measures the room it grows
// to. Under a limit of 1.5 MiB a line reads while it fits in 1 MiB of room,
// and one that needs more is refused at the 2 MiB it would take (it used to
// be read into them); a device read in chunks of 1 MiB is refused when its
// room would double from 8 MiB, under a limit of 9 MiB.
TEST_F(FsTest, GrowingReadsAreRefusedAtTheRoomTheyGrowTo) {
  put("line1m", std::string(size_t(1) << 20, 'a'));
  put("line12m", std::string(size_t(1258291), 'a'));
  auto readLine = [](const char* path) {
    return [path] {
      Ref<TextReader> reader = NewFileTextReader(path).value();
      std::string line;
      std::string fault = test::faultOf([&] { reader->ReadLineInto(line); });
      return fault == "<no fault>" ? "read " + std::to_string(line.size()) : fault;
    };
  };
  const struct {
    const char* what;
    uint64_t limit;
    std::function<std::string()> read;
    const char* want;
  } cases[] = {
      {"a line of 1 MiB", uint64_t(3) << 19, readLine("line1m"), "read 1048576"},
      {"a line of 1.2 MiB", uint64_t(3) << 19, readLine("line12m"), "TextReader.readLine: cannot allocate 2097152 bytes"},
      {"a device as text", uint64_t(9) << 20,
       [] { auto r = FileReadText("/dev/zero"); return r ? "read whole" : r.error().message(); },
       "File.readText: cannot allocate 16777216 bytes"},
      {"a device as bytes", uint64_t(9) << 20,
       [] { auto r = FileReadBytes("/dev/zero"); return r ? "read whole" : r.error().message(); },
       "File.readBytes: cannot allocate 16777216 bytes"},
  };
  for (const auto& c : cases) {
    LoweredAllocationLimit lowered(c.limit);
    EXPECT_EQ(c.read(), c.want) << c.what;
  }
}

TEST_F(FsTest, SparseFileSizeSplitsIntoHighAndLowWords) {
  int fd = ::open("big", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, (int64_t(5) << 30)), 0);
  ::close(fd);
  Script run;
  EXPECT_EQ(run(R"("big" File.info^ drop dup .sizeHigh $ sp dup .sizeLow $ sp .size $)"), "1u 1073741824u 5368709120");
}

TEST_F(FsTest, WalkYieldsLinksButNeverEntersThem) {
  fs::create_directories("t/B/deep");
  put("t/a.txt", "aa");
  put("t/B/deep/z", "");
  fs::create_directory_symlink("B", "t/linkdir");
  fs::create_symlink("loopy", "t/loopy");
  using V = std::vector<std::string>;
  EXPECT_EQ(walk("t", kIterAll),
            (V{"t|B/", "t/B|deep/", "t/B/deep|z", "t|a.txt", "t|linkdir@", "t|loopy@"}));
  EXPECT_EQ(walk("t/", kIterFiles), (V{"t/|a.txt", "t/|linkdir@", "t/|loopy@"}));
  EXPECT_EQ(walk("t/", kIterFiles | kIterDeep), (V{"t/B/deep|z", "t|a.txt", "t|linkdir@", "t|loopy@"}));
  EXPECT_EQ(walk("t", kIterDeep), V{});
  EXPECT_EQ(walk("t", 0), V{});
  // A root that is a link to a directory: listed one level, never walked.
  EXPECT_EQ(walk("t/linkdir", kIterAll & ~kIterDeep), (V{"t/linkdir|deep/"}));
  EXPECT_EQ(walk("t/linkdir", kIterAll), V{});
  Script run;
  EXPECT_EQ(run(R"("t/a.txt" Dir.new^ >xs 7 x:.iter^)"), "ERROR: FileSystemIter: \"t/a.txt\" is not a directory");
  EXPECT_EQ(run(R"("t/nope" Dir.new^ >xs 7 x:.iter^)"),
            "ERROR: FileSystemIter: stat \"t/nope\": stat t/nope: No such file or directory");
}

// A folder the walk cannot list (its mode refuses the reader; root, whom
// no mode bit refuses, looks as nobody) adds nothing, and the walk and the
// run go on without an error; so does a root that cannot be listed. Only a
// root that is missing or no directory fails the run.
TEST_F(FsTest, AFolderTheWalkCannotListAddsNothing) {
  fs::create_directories("t/a");
  fs::create_directories("t/locked/inner");
  fs::create_directories("t/z");
  put("t/a/1", "");
  put("t/locked/inner/2", "");
  put("t/z/3", "");
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod("t/locked", 0), 0);
  {
    test::FilesAsNobody nobody;
    ASSERT_TRUE(nobody.ok());
    using V = std::vector<std::string>;
    EXPECT_EQ(walk("t", kIterAll), (V{"t|a/", "t/a|1", "t|locked/", "t|z/", "t/z|3"}));
    EXPECT_EQ(walk("t/locked", kIterAll), V{});
    EXPECT_EQ(walk("t/locked", kIterAll & ~kIterDeep), V{});
    Script run;
    EXPECT_EQ(run(R"(: names Dir.new^ >xs Dir.IterAll x:.iter^ xdrop foreach i .name $ sp drop /foreach ;
                     "t" names "t/locked" names "went on" $)"),
              "a 1 locked z 3 went on");
    EXPECT_EQ(run(R"("t/nope" names "went on" $)"),
              "ERROR: FileSystemIter: stat \"t/nope\": stat t/nope: No such file or directory");
  }
  ::chmod("t/locked", 0755);
}

// The walk keeps its levels on the heap, so depth costs no C++ stack; an
// abandoned walk and a closed one hold no descriptor.
TEST_F(FsTest, DeepTreesAndAbandonedWalksAreSafe) {
  ASSERT_EQ(::mkdir("r", 0755), 0);
  int dfd = ::open("r", O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 1900; ++i) {
    ASSERT_EQ(::mkdirat(dfd, "d", 0755), 0);
    int next = ::openat(dfd, "d", O_RDONLY | O_DIRECTORY);
    ::close(dfd);
    dfd = next;
  }
  ::close(dfd);
  const int before = openDescriptors();
  EXPECT_EQ(walk("r", kIterAll).size(), 1900u);
  EXPECT_EQ(walk("r", kIterAll, 5).size(), 5u);
  EXPECT_EQ(openDescriptors(), before);
  Dir d("r");
  Ref<FileSystemIter> it = FileSystemIter::New(&d, kIterAll);
  ASSERT_TRUE(it->GetNext());
  it->Close();
  EXPECT_FALSE(it->GetNext());
  EXPECT_TRUE(it->Current().isNull());
  fs::remove_all("r");
}

// Every entry's size and kind are its own, wherever it lies: the levels
// near the root examine their entries through the listed directory, the
// deeper ones by path. The walk then holds no descriptor.
TEST_F(FsTest, WalkedEntriesDescribeThemselvesAtEveryDepth) {
  std::string d = "s";
  for (int i = 0; i < 24; ++i) {
    fs::create_directories(d);
    put(d + "/f", std::string(size_t(i + 1), 'x'));
    fs::create_symlink("f", d + "/l");
    d += "/d";
  }
  const int before = openDescriptors();
  for (const char* root : {"s", "./s/", "s/d/.."}) {
    Dir dir(root);
    Ref<FileSystemIter> it = FileSystemIter::New(&dir, kIterAll);
    int files = 0;
    while (it->GetNext()) {
      FileInfo* fi = it->Current().objectAs<FileInfo>();
      const std::string where = text(fi->Path) + "/" + text(fi->Name);
      Result<Ref<FileInfo>> own = fileInfoFromPath(where);
      ASSERT_TRUE(own.ok()) << where;
      EXPECT_EQ(text(fi->Path), text(own.value()->Path)) << root;
      EXPECT_EQ(fi->Size, own.value()->Size) << where;
      EXPECT_EQ(fi->IsDir, own.value()->IsDir) << where;
      EXPECT_EQ(fi->IsSymlink, own.value()->IsSymlink) << where;
      EXPECT_TRUE(valueKeyEquals(fi->ModTime(), own.value()->ModTime())) << where;
      files += text(fi->Name) == "f";
    }
    EXPECT_EQ(files, 24) << root;
  }
  EXPECT_EQ(openDescriptors(), before);
}

// One record as the walk or the reference below describes it.
struct Seen {
  std::string path, name;
  int64_t size;
  bool dir, link;
  Value mod;
  bool operator==(const Seen& o) const {
    return path == o.path && name == o.name && size == o.size && dir == o.dir && link == o.link &&
           valueKeyEquals(mod, o.mod);
  }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.path << "|" << s.name << " " << s.size << (s.dir ? "/" : "") << (s.link ? "@" : "");
}

Seen seen(const FileInfo& fi) { return {text(fi.Path), text(fi.Name), fi.Size, fi.IsDir, fi.IsSymlink, fi.ModTime()}; }

// The walk as the rules state it, the slow way: each listing from
// std::filesystem sorted as byte strings, visited paths by Path.join, the
// directory part by Path.dirname (the path as stored, one level), one lstat
// of the whole path per entry.
void referenceWalk(const std::string& listed, const std::string& visited, const std::string& oneLevelPath,
                   int64_t flags, std::vector<Seen>& out) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(listed)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  const bool deep = (flags & kIterDeep) != 0;
  for (const std::string& name : names) {
    const std::string at = deep ? pathJoin(visited, name) : pathJoin(listed, name);
    Result<Ref<FileInfo>> own = fileInfoFromPath(at);
    ASSERT_TRUE(own.ok()) << at;
    Seen s = seen(*own.value());
    s.path = deep ? pathDir(at) : oneLevelPath;
    if ((flags & (s.dir ? kIterDirs : kIterFiles)) != 0) out.push_back(s);
    if (deep && s.dir) referenceWalk(at, at, "", flags, out);
  }
}

// The walk reads the platform's listing records itself, sorts names by a
// prefix key, joins visited paths without cleaning them, keeps modification
// times as read and describes each entry in the record of the one before
// when nobody holds that any more. Each must give what the slow way gives:
// the names test the byte order (upper before lower case, bytes above 0x7F
// last, shared eight-byte prefixes, a name that begins another), `big` holds
// more records than one read takes, and the roots are given in unclean forms.
// Every third record is kept to the end and must not have changed.
TEST_F(FsTest, WalkGivesWhatTheRulesGiveTheSlowWay) {
  fs::create_directories("t/sub/deeper");
  fs::create_directories("t/big");
  const char* names[] = {"B", "a", "\xc3\xa9t\xc3\xa9", "Z9", "abcdefgh", "abcdefghi", "abcdefgX", "abcdefg",
                         "abcdefgh-a-name-longer-than-fourteen-bytes.txt", "~", "A"};
  int n = 0;
  for (const char* name : names) put(std::string("t/") + name, std::string(size_t(++n), 'x'));
  put("t/sub/deeper/f", "ffff");
  fs::create_directory_symlink("sub", "t/ln");
  for (int i = 0; i < 1500; ++i) put("t/big/entry-" + std::to_string(i * 7919 % 1500) + "-of-a-long-listing", "");
  struct Case {
    const char* root;
    int64_t flags;
  };
  const Case cases[] = {{"t", kIterAll},           {"t/", kIterAll},         {"./t/sub/..", kIterAll},
                        {"t", kIterFiles | kIterDeep}, {"t", kIterDirs | kIterDeep}, {"t/", kIterAll & ~kIterDeep},
                        {"./t//big", kIterFiles}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + std::to_string(c.flags));
    std::vector<Seen> want;
    referenceWalk(c.root, c.root, c.root, c.flags, want);
    Dir d(c.root);
    Ref<FileSystemIter> it = FileSystemIter::New(&d, c.flags);
    std::vector<Seen> got;
    std::vector<std::pair<Value, Seen>> kept;
    while (it->GetNext()) {
      Value v = it->Current();
      got.push_back(seen(*v.objectAs<FileInfo>()));
      if (got.size() % 3 == 0) kept.emplace_back(v, got.back());
    }
    EXPECT_EQ(got, want);
    for (auto& [v, was] : kept) EXPECT_EQ(seen(*v.objectAs<FileInfo>()), was);
  }
  // An entry gone before it is examined: size 0 and the zero instant.
  Ref<FileInfo> gone = fileInfoFromDirEntry(Value::string("t"), "no-such-entry", false, false);
  EXPECT_EQ(seen(*gone), (Seen{"t", "no-such-entry", 0, false, false, NewDateTime(0, 0)}));
}

TEST_F(FsTest, FileWritersStillOpenAreFlushedAtExit) {
  auto w = NewFileTextWriterTruncateOrCreate("pending.txt");
  ASSERT_TRUE(w.ok());
  w.value()->WriteString("kept");
  EXPECT_EQ(test::readFile("pending.txt"), "");
  FlushOpenFileWriters();
  EXPECT_EQ(test::readFile("pending.txt"), "kept");
  w.value()->Close();
}

}  // namespace
}  // namespace wexel
