/*
 * Runs the text and byte stream wrappers over sources and destinations held in memory, and
 * compares exact bytes, end markers and failure texts. Fake platform readers and writers fix the
 * chunk sizes, short writes and errors, so a result follows from the input alone. Rune, line and
 * single-byte reads return a pair whose flag marks the end; a failing stream call raises a fault
 * whose text faultOf hands back, while a factory returns its failure as a value. In several tests
 * two handles work on one source, list or position, so their calls must stay in the order given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/io/stream/line_buffer_writer.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/value/natural.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

// A platform writer that keeps what it is given, optionally failing.
struct MemWriter final : IoWriter {
  std::string got;
  // Read at each Write, so a test can let the first writes through and fail the later ones. A
  // failing call takes no bytes and reports 0.
  bool fail = false;
  // What canClose answers, also asked afresh: changing it affects wrappers built earlier.
  bool closeable = false;
  int closes = 0;
  IoResult Write(std::span<const uint8_t> src) override {
    if (fail) return IoResult::fail(0, Error("disk on fire"));
    got.append(reinterpret_cast<const char*>(src.data()), src.size());
    return {src.size(), IoStatus::Ok, Error()};
  }
  bool canClose() const noexcept override { return closeable; }
  Status Close() override {
    ++closes;
    return {};
  }
};

// A platform reader handing out its text a few bytes at a time.
struct ChunkReader final : IoReader {
  std::string s;
  // Two bytes a call splits longer UTF-8 sequences across reads: "h\xC3\xA9\n" arrives as h C3,
  // then A9 \n, so the reader above has to join the halves.
  size_t off = 0, chunk = 2;
  IoResult Read(std::span<uint8_t> dst) override {
    if (off >= s.size()) return IoResult::eof();
    // The smallest of three limits: the chunk, the caller's space and what is left. For "abc" at
    // offset 2 with ample space it is min(2, size, 1) = 1.
    size_t k = std::min({chunk, dst.size(), s.size() - off});
    std::memcpy(dst.data(), s.data() + off, k);
    off += k;
    return {k, IoStatus::Ok, Error()};
  }
};

// A provider that hands out runes one at a time and shows no buffer, so a
// line is read rune by rune.
struct RuneByRune final : TextReadProvider {
  Ref<TextReader> inner;
  std::pair<Rune, bool> GetNextRune() override { return inner->GetNextRune(); }
};

// A line ends at \n or \r\n, and neither is part of the result. A \r without a \n after it is
// ordinary text, so "a\r\r\n\n" gives "a\r", then an empty line, then the end.
TEST(TextReaderTest, ReadLine) {
  using namespace std::string_literals;
  struct Case {
    std::string src;
    // The results of successive calls. The flag is true only when nothing was left to read; a last
    // line without a line break still comes with false, and the end takes one more call.
    std::vector<std::pair<std::string, bool>> want;
  } cases[] = {
      {"", {{"", true}}},
      {"x", {{"x", false}, {"", true}}},
      {"\n", {{"", false}, {"", true}}},
      {"a\r\nb", {{"a", false}, {"b", false}, {"", true}}},
      {"a\r", {{"a\r", false}, {"", true}}},
      {"a\r\r\n\n", {{"a\r", false}, {"", false}, {"", true}}},
      {"h\xC3\xA9\n", {{"h\xC3\xA9", false}, {"", true}}},
      // Longer runs of ASCII around line breaks, a NUL and other runes.
      {"0123456789abcdefghij\nklmnopqrstuvwxyz0123456789\r\n",
       {{"0123456789abcdefghij", false}, {"klmnopqrstuvwxyz0123456789", false}, {"", true}}},
      {"nul \0 byte in a long line\nend"s, {{"nul \0 byte in a long line"s, false}, {"end", false}, {"", true}}},
      {"caf\xC3\xA9 au lait, cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e\n\xF0\x9F\x98\x80 smile",
       {{"caf\xC3\xA9 au lait, cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", false}, {"\xF0\x9F\x98\x80 smile", false},
        {"", true}}},
  };
  for (const auto& c : cases) {
    // The same lines whatever the provider: a string, a platform reader,
    // and one read rune by rune.
    auto chunks = std::make_shared<ChunkReader>();
    chunks->s = c.src;
    auto runes = std::make_unique<RuneByRune>();
    runes->inner = NewTextReaderFromString(c.src);
    // Each reader has its own position over the same text, so one list of expected lines serves
    // all three.
    Ref<TextReader> readers[] = {NewTextReaderFromString(c.src), NewTextReaderFromReader(chunks).value(),
                                 makeRef<TextReader>(std::move(runes))};
    for (auto& r : readers) {
      for (const auto& w : c.want) EXPECT_EQ(r->ReadLine(), w) << testing::PrintToString(c.src);
    }
  }
}

TEST(TextReaderTest, StringReaderRefusesInvalidUtf8WithoutAdvancing) {
  // C3 opens a two-byte sequence, but 28 is no continuation byte. The offset in the fault is where
  // the bad sequence starts.
  auto r = NewTextReaderFromString("\xC3\x28");
  EXPECT_EQ(faultOf([&] { r->GetNextRune(); }), "string stream: invalid UTF-8 at offset 0");
  auto r2 = NewTextReaderFromString("a\xFF");
  EXPECT_EQ(r2->GetNextRune(), std::make_pair(Rune('a'), false));
  // The second pass must report offset 1 again: a refused read leaves the position alone, so a
  // caller cannot step over the bad byte by retrying.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(faultOf([&] { r2->GetNextRune(); }), "string stream: invalid UTF-8 at offset 1");
  // A correctly encoded U+FFFD is an ordinary rune.
  auto r3 = NewTextReaderFromString("\xEF\xBF\xBD");
  // The replacement rune is therefore no sign of an error; only the fault is.
  EXPECT_EQ(r3->GetNextRune(), std::make_pair(Rune(0xFFFD), false));
  // Closing a string reader does nothing; reading goes on.
  auto r4 = NewTextReaderFromString("ab");
  r4->GetNextRune();
  r4->Close();
  EXPECT_EQ(r4->GetNextRune(), std::make_pair(Rune('b'), false));
  EXPECT_EQ(r4->GetNextRune(), std::make_pair(Rune(0), true));
}

// An iterator starts where its reader stands, not at the beginning: x is already taken, so h (104)
// and U+00E9 (233, from C3 A9) remain.
TEST(TextReaderTest, IterationSharesThePosition) {
  auto r = NewTextReaderFromString("xh\xC3\xA9");
  r->GetNextRune();
  auto it = r->GetIter();
  std::vector<int64_t> got;
  while (it->GetNext()) got.push_back(it->Current().asInt());
  EXPECT_EQ(got, (std::vector<int64_t>{104, 233}));
  EXPECT_FALSE(it->GetNext());
  EXPECT_EQ(it->Current().asInt(), 233);  // unchanged at the end
  EXPECT_EQ(formatNaturalString(Value::object(r)), "TextReader");
}

TEST(TextWriterTest, WriteRuneAndPlatformWriter) {
  auto mem = std::make_shared<MemWriter>();
  auto w = NewTextWriterFromWriter(mem).value();
  // After A come a surrogate, a negative value and one past 0x10FFFF. None can be encoded in
  // UTF-8, so each is written as U+FFFD, the bytes EF BF BD.
  for (Rune r : {Rune('A'), Rune(0xD800), Rune(-1), Rune(0x110000)}) w->WriteRune(r);
  w->WriteLine("ln");
  w->WriteString("s");
  EXPECT_EQ(mem->got, "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDln\ns");
  w->Flush();  // no buffer, no Flush: nothing happens
  w->Close();  // not closeable: nothing happens
  EXPECT_EQ(mem->closes, 0);
  mem->closeable = true;
  w->Close();
  w->Close();  // the wrapper does not remember: the provider is asked again
  EXPECT_EQ(mem->closes, 2);
  // The fault text is built in layers: the kind of stream, the operation, then the message of the
  // platform error. The byte writer below follows the same pattern.
  mem->fail = true;
  EXPECT_EQ(faultOf([&] { w->WriteLine("x"); }), "io writer: write line: disk on fire");
  EXPECT_EQ(formatNaturalString(Value::object(w)), "TextWriter");

  // Wrapping a writer that already fails succeeds, as the failure shows only when a byte is
  // written.
  auto bw = NewByteWriterFromWriter(mem).value();
  EXPECT_EQ(faultOf([&] { bw->WriteNextByte(1); }), "io writer: write byte: disk on fire");
}

// A destination that takes `room` bytes and then fails: the bytes it did
// not take stay buffered and the failure sticks.
TEST(BufferedWriterTest, ShortWriteKeepsTheRestAndSticks) {
  struct Partial final : IoWriter {
    std::string got;
    size_t room = 3;
    IoResult Write(std::span<const uint8_t> src) override {
      // Takes what fits and reports that count along with the error. With room 3 and five bytes
      // offered, k is 3 and "de" is left over.
      size_t k = std::min(room, src.size());
      got.append(reinterpret_cast<const char*>(src.data()), k);
      room -= k;
      if (k < src.size()) return IoResult::fail(k, Error("full"));
      return {k, IoStatus::Ok, Error()};
    }
  };
  auto dst = std::make_shared<Partial>();
  // Five bytes fit in a buffer of 16, so the Write below succeeds without touching the
  // destination, and Flush is the first to meet the error.
  BufferedWriter w(dst, 16);
  ASSERT_TRUE(w.Write(std::string_view("abcde")));
  Status s = w.Flush();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "full");
  EXPECT_EQ(dst->got, "abc");
  // 5 written less 3 taken. The count in the failed result decides what is dropped from the
  // buffer; ignoring it would lose or repeat bytes.
  EXPECT_EQ(w.Buffered(), 2u);
  dst->room = 100;  // even with room again, the failure stays
  EXPECT_FALSE(w.Flush());
  // Refused although the buffer has space for it: the stored error is checked before the bytes are
  // accepted.
  EXPECT_FALSE(w.WriteByte('x'));
  EXPECT_FALSE(w.Write(std::string_view("y")));
  EXPECT_EQ(dst->got, "abc");
}

// A missing argument comes back as an error in the result, not as a fault, and its message names
// the factory that was called.
TEST(StreamConstructorsTest, AbsentArgumentsAreErrors) {
  EXPECT_EQ(NewTextWriterFromWriter(nullptr).error().message(), "NewTextWriterFromWriter: nil writer");
  EXPECT_EQ(NewByteWriterFromWriter(nullptr).error().message(), "NewByteWriterFromWriter: nil writer");
  EXPECT_EQ(NewTextReaderFromReader(nullptr).error().message(), "NewTextReaderFromReader: nil reader");
  EXPECT_EQ(NewByteReaderFromReader(nullptr).error().message(), "NewByteReaderFromReader: nil reader");
  EXPECT_EQ(NewByteReaderFromBytes(nullptr).error().message(), "NewByteReaderFromBytes: nil ByteList");
  EXPECT_EQ(NewByteWriterFromBytes(nullptr).error().message(), "NewByteWriterFromBytes: nil ByteList");
  EXPECT_EQ(NewReaderFromTextRead(nullptr).error().message(), "NewReaderFromTextRead: nil TextRead");
  EXPECT_EQ(NewReaderFromByteRead(nullptr).error().message(), "NewReaderFromByteRead: nil ByteRead");
}

TEST(StreamConstructorsTest, BufferedReaderIsReusedWhenBigEnough) {
  auto src = std::make_shared<ChunkReader>();
  src->s = "abc";
  // Both buffers draw on one source, so what one has fetched is gone for the other.
  auto big = std::make_shared<BufferedReader>(src, 8192);
  auto small = std::make_shared<BufferedReader>(src, 16);
  auto r1 = NewByteReaderFromReader(big).value();
  EXPECT_EQ(r1->GetNextByte(), std::make_pair(uint8_t('a'), false));
  // The source gives "ab" in one go; a is handed out and b stays in this buffer. A second buffer
  // on top would have drained it to 0.
  EXPECT_EQ(big->Buffered(), 1u);  // read through the caller's own buffer
  auto r2 = NewByteReaderFromReader(small).value();
  // The first two bytes went to the big buffer, which leaves only c for this one.
  EXPECT_EQ(r2->GetNextByte(), std::make_pair(uint8_t('c'), false));
  EXPECT_EQ(small->Buffered(), 0u);  // wrapped again: its buffer got it all
}

TEST(ByteListStreamsTest, ReadAfreshAndAppendInPlace) {
  auto list = NewByteList(std::vector<uint8_t>{1, 2, 3, 4});
  auto r = NewByteReaderFromBytes(list).value();
  // A count of zero or below yields nothing and does not move the position, as the full read after
  // it shows.
  EXPECT_TRUE(r->ReadBytes(0).empty());
  EXPECT_TRUE(r->ReadBytes(-5).empty());
  EXPECT_EQ(r->ReadBytes(10), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(r->ReadBytes(10).empty());
  EXPECT_EQ(r->GetNextByte(), std::make_pair(uint8_t(0), true));

  // Writes to the list that r has just read to its end. Appending puts new bytes behind r's
  // position, and the end r reported before does not stick.
  auto w = NewByteWriterFromBytes(list).value();
  w->WriteNextByte(5);
  const uint8_t more[] = {6, 7};
  w->WriteBytes(more);
  // The list holds 4 + 1 + 2 = 7 bytes here, so appending it to itself gives 14.
  w->WriteBytes(list->Bytes());  // its own bytes
  EXPECT_EQ(list->Len(), 14);
  // Reading resumes at index 4, where it had stopped; the byte after these three is the first of
  // the doubled part.
  EXPECT_EQ(r->ReadBytes(3), (std::vector<uint8_t>{5, 6, 7}));
  EXPECT_EQ(r->GetNextByte(), std::make_pair(uint8_t(1), false));
  EXPECT_EQ(bytesToByteList(std::vector<uint8_t>{9})->At(0), 9);
}

TEST(AdaptersTest, TextReadIOReaderKeepsTheRestOfARune) {
  auto r = NewReaderFromTextRead(Ref<Object>(NewTextReaderFromString("\xE2\x82\xAC" "a"))).value();
  // Too small for the three bytes of the first rune (E2 82 AC). The adapter has to keep AC and
  // hand it out ahead of a on the next call.
  uint8_t buf[2];
  IoResult res = r->Read(buf);
  EXPECT_EQ(res.n, 2u);
  EXPECT_EQ(buf[0], 0xE2);
  EXPECT_EQ(buf[1], 0x82);
  res = r->Read(buf);
  EXPECT_EQ(res.n, 2u);
  EXPECT_EQ(buf[0], 0xAC);
  EXPECT_EQ(buf[1], 'a');
  EXPECT_EQ(r->Read(buf).status, IoStatus::Eof);
  EXPECT_EQ(r->Read({}).n, 0u);

  // A failure of the source becomes the error of the read.
  auto bad = NewReaderFromTextRead(Ref<Object>(NewTextReaderFromString("ok\xFF"))).value();
  uint8_t big[16];
  res = bad->Read(big);
  EXPECT_EQ(res.status, IoStatus::Err);
  // The two good bytes arrive together with the error, so a caller must use n before it acts on
  // the status.
  EXPECT_EQ(res.n, 2u);
  EXPECT_EQ(res.err.message(), "string stream: invalid UTF-8 at offset 2");
}

TEST(AdaptersTest, ByteReadIOReader) {
  auto list = NewByteList(std::vector<uint8_t>{1, 2, 3});
  auto r = NewReaderFromByteRead(Ref<Object>(NewByteReaderFromBytes(list).value())).value();
  uint8_t buf[2];
  // Three bytes through a buffer of two: a full read, a short one, and only then Eof with nothing
  // in it.
  EXPECT_EQ(r->Read(buf).n, 2u);
  EXPECT_EQ(r->Read(buf).n, 1u);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(r->Read(buf).status, IoStatus::Eof);
  // A text reader cannot serve as a byte source, and this is refused when the adapter is made, not
  // at the first read.
  EXPECT_FALSE(NewReaderFromByteRead(Ref<Object>(NewTextReaderFromString("x"))));
}

TEST(NullStreamsTest, EndAtOnceAndDiscard) {
  // Each call returns the same shared object, so closing it, as done to the writer below, must
  // leave it usable for other holders.
  EXPECT_EQ(nullTextReader(), nullTextReader());
  EXPECT_EQ(nullTextReader()->GetNextRune(), std::make_pair(Rune(0), true));
  EXPECT_EQ(nullTextReader()->ReadLine(), std::make_pair(std::string(), true));
  nullTextWriter()->WriteLine("gone");
  nullTextWriter()->Flush();
  nullTextWriter()->Close();
  EXPECT_TRUE(nullTextWriter()->immortal());
}

TEST(LineBufferWriterTest, WritesGoToTheBuffer) {
  auto w = NewLineBufferTextWriter(2);
  auto slb = w->GetStringLineBuffer();
  w->WriteString("");
  // Writing an empty string adds nothing, so the tick stays where it was.
  EXPECT_EQ(slb->GetTick(), 0);
  w->WriteString("a");
  w->WriteLine("b");  // same line
  w->WriteLine("c");
  // Neither Close nor Flush ends the writer or changes its text; the writes after them still
  // count.
  w->Close();
  w->Flush();
  w->WriteLine("");
  w->WriteRune(-1);
  // The limit of 2 applies to finished lines: "ab" has been pushed out, "c" and the empty line
  // remain, and the unfinished last line comes on top.
  EXPECT_EQ(w->ToString(), "c\n\n\xEF\xBF\xBD");
  EXPECT_EQ(slb->GetTick(), 7);  // an empty WriteLine still adds its line end
  EXPECT_EQ(faultOf([] { NewLineBufferTextWriter(0); }), "maxLines must be at least 1");
  EXPECT_EQ(faultOf([] { NewLineBufferTextWriterSync(-1); }), "maxLines must be at least 1");
  auto s = NewLineBufferTextWriterSync(1);
  s->WriteLine("x");
  s->WriteLine("y");
  EXPECT_EQ(s->ToString(), "y\n");
  EXPECT_TRUE(s->has(kCapTextWrite));
  EXPECT_EQ(formatNaturalString(Value::object(s)), "<*LineBufferTextWriter>");
}

TEST(ProcessStdioTest, RunProviderGetsTheStandardStreams) {
  auto rp = NewRunProviderWithProcessStdio();
  ASSERT_TRUE(rp);
  EXPECT_NE(rp->Stdin, nullptr);
  EXPECT_NE(rp->Stdout, nullptr);
  EXPECT_NE(rp->Stderr, nullptr);
  EXPECT_NE(rp->StdoutObj.objectAs<TextWriter>(), nullptr);
  // Output and error need separate writer objects, or text meant for one would end up in the
  // other.
  EXPECT_NE(rp->StdoutObj.asObject(), rp->StderrObj.asObject());
  EXPECT_EQ(rp->DataStack.maxSize(), 1024);
}

}  // namespace
}  // namespace wexel
