/*
 * Exercises the engine's dictionary layer from the host side: packing a module and an ordinal into
 * an execution token, adding and rolling back words, the building stack, code and data tables,
 * scope lookup, word restrictions and the forced-operation cell. Refusals are mostly checked by
 * handing a lambda to faultOf and comparing the message text, so rewording a fault breaks these
 * tests. Within a test the steps build on one another: lengths, ordinals and full tables left by
 * earlier lines are what later lines expect.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/find_scope.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/force_op.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;

// The limits default to 8, so a test names just the one it has to raise, as the long rollback test
// does with 4000 words.
DictionaryContext* smallContext(const char* name, int64_t dictMax = 8, int64_t ctMax = 8, int64_t dtMax = 8) {
  return NewDictionaryContext(name, dictMax, 4, ctMax, 4, dtMax, 4, nullptr);
}

TEST(ExecutionToken, FormulaAndDecoding) {
  EXPECT_EQ(MakeXT(1, 0), 4294967297);
  EXPECT_EQ(MakeXT(1, 111), 0x100000070);
  // The high half holds the module ID and the low half the ordinal plus the module ID: 7 and 3
  // give 7 * 2^32 + 10, hence the final A.
  EXPECT_EQ(MakeXT(7, 3), 0x70000000A);
  // A negative ordinal packs to 0, the same token a word reports before it is added.
  EXPECT_EQ(MakeXT(1, -1), 0);

  struct Case {
    int64_t xt, mod, ord;
  };
  // The sign bit belongs to the module part: a negative XT names a module
  // (none exists that high), never a negative ordinal of the running context.
  for (const Case& c : std::vector<Case>{
           {4294967297, 1, 0}, {0x100000070, 1, 111}, {7, 0, 7}, {0xFFFFFFFF, 0, 0xFFFFFFFF}, {-1, 0xFFFFFFFF, 0}}) {
    // Decoding subtracts the module ID from the low half: 0x100000070 has 112 there, less module 1
    // gives 111. For -1 both halves are 0xFFFFFFFF, so the ordinal comes out as 0.
    DecodedXT d = DecodeXT(c.xt);
    EXPECT_EQ(d.moduleId, c.mod) << c.xt;
    EXPECT_EQ(d.ordinal, c.ord) << c.xt;
  }
  Word* w = NewWord("loose", WordFlags::Colon);
  EXPECT_EQ(w->XT(), 0);  // never added: no ordinal
  EXPECT_EQ(w->NaturalString(), "Word: loose");
  // The name holds a single backslash. The message shows it escaped inside the quotes, so it
  // appears twice there, but bare at the end.
  EXPECT_EQ(faultOf([] { NewWord("m\\w", 0); }), "word name \"m\\\\w\" may not contain '\\'");
}

TEST(Dictionary, AddLimitsAndRefusals) {
  DictionaryContext* g = NewGlobalDictionaryContext(nullptr);
  Dictionary* d = g->dict();
  // Fills the global dictionary to its limit with w0 to w4999, so the next add has to overflow.
  for (int i = 0; i < 5000; ++i) d->Add(NewWord("w" + std::to_string(i), WordFlags::Colon));
  EXPECT_EQ(faultOf([&] { d->Add(NewWord("one-more", 0)); }), "Dictionary: overflow trying to add to global");
  EXPECT_EQ(d->Len(), 5000);

  DictionaryContext* c = smallContext("ctx");
  Word* a = NewWord("a", WordFlags::Colon);
  c->dict()->Add(a);
  EXPECT_EQ(a->ordIdx, 0);
  EXPECT_EQ(faultOf([&] { c->dict()->Add(NewWord("a", 0)); }), "Dictionary item already exists for name: a");
  EXPECT_EQ(faultOf([&] { c->dict()->Add(nullptr); }), "Dictionary: Attempt to add nil word to ctx");
  EXPECT_EQ(c->dict()->Len(), 1);
  EXPECT_EQ(c->dict()->GetByName("a"), a);

  // Sealing stops both new words and data slot allotment. It has to be undone before the lock is
  // tried, because the next refusal is expected to name the lock.
  c->Seal();
  EXPECT_EQ(faultOf([&] { c->dict()->Add(NewWord("b", 0)); }), "DictionaryContext \"ctx\" is sealed: cannot add word");
  EXPECT_EQ(faultOf([&] { c->AllotDTIndex(); }), "DictionaryContext \"ctx\" is sealed: cannot allot DT");
  c->Unseal();
  bool locked = true;
  // The function captures the flag by reference and is asked again on later calls, so clearing the
  // flag is enough to unlock the context.
  c->setLockFn([&] { return locked; });
  EXPECT_EQ(faultOf([&] { c->dict()->PushBuilding(NewWord("b", 0)); }),
            "DictionaryContext \"ctx\" is locked: cannot push building word");
  locked = false;
  c->dict()->Add(NewWord("b", 0));
  // The first slot is still 0: the allotment refused under the seal used none up.
  EXPECT_EQ(c->AllotDTIndex(), 0);
}

TEST(Dictionary, RollbackOrdinalsAndRenames) {
  DictionaryContext* c = smallContext("roll");
  Dictionary* d = c->dict();
  for (const char* n : {"a", "b", "c"}) d->Add(NewWord(n, WordFlags::Colon));
  d->GetByOrdinal(2)->name = "renamed";  // the index keeps the old key
  EXPECT_NE(d->GetByName("c"), nullptr);
  EXPECT_EQ(d->GetByName("renamed"), nullptr);

  EXPECT_EQ(faultOf([&] { d->RollbackTo(4); }), "Dictionary.RollbackTo: start 4 out of range, len 3");
  // The argument is the length to keep, so the current length is accepted and removes nothing,
  // while 4 is out of range.
  d->RollbackTo(3);
  EXPECT_EQ(d->Len(), 3);
  d->RollbackTo(1);
  EXPECT_EQ(d->Len(), 1);
  EXPECT_FALSE(d->HasName("b"));
  // This word now calls itself "renamed", so its index entry can't be removed by looking up its
  // present name; the key it was added under has to go.
  EXPECT_FALSE(d->HasName("c"));
  d->Add(NewWord("c", 0));  // the name is free again
  // Ordinals are reused after a rollback: "c" had 2 before and now gets 1, the first free one.
  EXPECT_EQ(d->GetByName("c")->ordIdx, 1);
  EXPECT_EQ(faultOf([&] { d->GetByOrdinal(-1); }), "Dictionary.GetByOrdinal: out of range -1");
  d->RollbackTo(0);
  EXPECT_EQ(d->Len(), 0);
  EXPECT_FALSE(d->HasName("a"));
}

// The name index is open addressing: removing a word must keep every word
// that collided with it findable. Cycles of adds (growing the index) and
// cuts of uneven size, with the storage given back now and then (which
// rehashes the survivors in a new order), each followed by a full check.
TEST(Dictionary, IndexKeepsSurvivorsAcrossRollbacks) {
  DictionaryContext* c = smallContext("many", 4000);
  Dictionary* d = c->dict();
  std::vector<std::string> names;  // by ordinal, including the removed ones
  // The fixed seed makes each run repeat the same sizes, so a failing cycle can be reproduced.
  uint64_t seed = 12345;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The high bits are used because the low bits of such a generator repeat after short periods.
    return (seed >> 33) % n;
  };
  int serial = 0;
  for (int cycle = 0; cycle < 40; ++cycle) {
    const int64_t target = d->Len() + 1 + int64_t(next(700));
    while (d->Len() < target) {
      // Drops the names cut in the previous cycle, so that names[i] is again the word with ordinal
      // i. The serial number never goes back, so a removed name is not added again and finding it
      // would mean a stale index entry.
      names.resize(size_t(d->Len()));
      names.push_back("n" + std::to_string(serial++));
      d->Add(NewWord(names.back(), WordFlags::Colon));
    }
    // The range runs from 0 to the current length, so both a full wipe and a cut that removes
    // nothing can occur.
    const int64_t keep = int64_t(next(uint64_t(d->Len()) + 1));
    d->RollbackTo(keep);
    if (cycle % 3 == 2) d->releaseStorage();
    for (size_t i = 0; i < names.size(); ++i) {
      Word* w = d->GetByName(names[i]);
      if (int64_t(i) < keep) {
        // This has to stop the test on failure, since the next line dereferences the word.
        ASSERT_NE(w, nullptr) << "cycle " << cycle << " " << names[i];
        EXPECT_EQ(w->ordIdx, int64_t(i));
      } else {
        ASSERT_EQ(w, nullptr) << "cycle " << cycle << " " << names[i];
      }
    }
  }
}

TEST(Dictionary, BuildingStack) {
  DictionaryContext* c = smallContext("build");
  Dictionary* d = c->dict();
  d->Add(NewWord("taken", 0));
  EXPECT_EQ(d->PeekBuilding(), nullptr);
  // A name clash is refused when building starts, not later when the finished word would be added.
  EXPECT_EQ(faultOf([&] { d->PushBuilding(NewWord("taken", 0)); }),
            "Dictionary.PushBuilding: name already exists: taken");
  Word* w = NewWord("fresh", WordFlags::Colon);
  d->PushBuilding(w);
  EXPECT_FALSE(d->HasName("fresh"));
  // The refused push leaves "fresh" on the building stack, which is why the pop below adds it.
  EXPECT_EQ(faultOf([&] { d->PushBuilding(NewWord("other", 0)); }),
            "Dictionary.PushBuilding: nested words are not supported");
  d->PopAddBuildingWordToParent();
  EXPECT_EQ(d->GetByName("fresh"), w);
  EXPECT_EQ(faultOf([&] { d->PopAddBuildingWordToParent(); }),
            "Dictionary.PopAddBuildingWordToParent: building stack is empty");
  EXPECT_EQ(faultOf([&] { d->PopDiscardBuilding(); }), "Dictionary.PopDiscardBuilding: building stack is empty");
}

TEST(Dictionary, UserWordsSkipHiddenSystemAndRestricted) {
  DictionaryContext* c = smallContext("user");
  Dictionary* d = c->dict();
  d->Add(NewWord("plain", 0));
  d->Add(NewWord("hidden", WordFlags::Hidden));
  d->Add(NewWord("system", WordFlags::System));
  Word* threads = NewWord("spawner", 0);
  threads->srFlags = SR::Threads;
  d->Add(threads);
  // The mask names what is restricted: "spawner" carries that flag and is left out, along with the
  // hidden and system words.
  Ref<Iterator> it = d->GetUserWords(SR::Threads);
  d->Add(NewWord("later", 0));  // not in the snapshot
  EXPECT_FALSE(faultOf([&] { it->Current(); }).empty());  // before the first GetNext
  std::vector<std::string> seen;
  while (it->GetNext()) seen.push_back(it->Current().objectAs<Word>()->name);
  EXPECT_EQ(seen, std::vector<std::string>{"plain"});
  EXPECT_FALSE(IsUserVisible(threads, SR::Threads));
  EXPECT_TRUE(IsUserVisible(threads, 0u));
}

// A code table's room is taken only as cells are written: every local task
// makes one with room for 32768 cells (256 KB), and its module outlives it.
TEST(CodeDataTable, CodeCellsTakeMemoryOnlyOnceWritten) {
  // Anonymous pages only: the program's own code and libraries, faulted in
  // the first time a path runs, are file pages and say nothing of the room.
  auto residentKb = [] {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0, shared = 0;
    statm >> pages >> resident >> shared;
    return (resident - shared) * (sysconf(_SC_PAGESIZE) / 1024);
  };
  constexpr int kTables = 64;
  std::vector<Ref<CodeTable>> tables;
  // Reserved before the first measurement, so the vector's own storage is not counted as table
  // memory.
  tables.reserve(kTables);
  {
    // One table made and dropped first, so the paths measured have run once.
    Ref<CodeTable> warm = NewCodeTable(32768, 0);
    warm->Append(0);
  }
  const long before = residentKb();
  for (int i = 0; i < kTables; ++i) {
    tables.push_back(NewCodeTable(32768, 0));
    tables.back()->Append(i);
    // Written through the raw pointer, past the table's length of 1. The cell starts at byte
    // 262136, far from cell 0, so a second page is touched.
    tables.back()->cells()[32767] = i;  // the far end of the room is there too
  }
  // The bound is 2048 KB for 64 tables. Taking the whole room would need 64 * 256 = 16384 KB,
  // while two 4 KB pages a table come to 512 KB.
  EXPECT_LT(residentKb() - before, kTables * 32);  // the two pages written, not the whole room
  for (int i = 0; i < kTables; ++i) EXPECT_EQ(tables[size_t(i)]->Read(0), i);
}

TEST(CodeDataTable, BoundsAndStorage) {
  Ref<CodeTable> ct = NewCodeTable(3, 0);
  int64_t* cells = ct->cells();
  EXPECT_EQ(ct->Append(10), 0);
  EXPECT_EQ(ct->InsertAt(1, 30), 1);  // at the length: appends
  // Inserting before the end shifts the tail: 30 moves from index 1 to 2, and the table is now
  // full.
  EXPECT_EQ(ct->InsertAt(1, 20), 1);
  EXPECT_EQ(ct->Read(1), 20);
  EXPECT_EQ(ct->Read(2), 30);
  // A full table says which one, and how to get room back, after its counts.
  EXPECT_EQ(faultOf([&] { ct->Append(40); }),
            "CodeDataTable: overflow at len 3, maxSize 3: the module's code table (the compiled bodies of its words) "
            "is full; run a forget: mark to give back what was defined after it, or start a new session");
  // A result of 0 from rfind at position 0 means the message starts with this text.
  EXPECT_EQ(faultOf([&] { ct->InsertAt(0, 40); }).rfind("CodeDataTable: overflow at len 3, maxSize 3: ", 0), 0u);
  Ref<DataTable> full = NewDataTable(1, 0);
  full->Append(Value::integer(1));
  EXPECT_EQ(faultOf([&] { full->Append(Value::integer(2)); }),
            "CodeDataTable: overflow at len 1, maxSize 1: the module's data table (the literals, variables, "
            "constants and locals of its words) is full; run a forget: mark to give back what was defined after "
            "it, or start a new session");
  EXPECT_EQ(faultOf([&] { ct->Truncate(4); }), "CodeDataTable: truncate out of range: n 4, len 3");
  ct->Truncate(3);
  ct->Truncate(1);
  EXPECT_EQ(faultOf([&] { ct->InsertAt(2, 0); }), "CodeDataTable: insert out of range: idx 2, len 1");
  // Bounds follow the length, not the room for 3 cells. Index 1 equals the length, which InsertAt
  // accepts as an append but Write refuses.
  EXPECT_EQ(faultOf([&] { ct->Write(1, 0); }), "CodeDataTable: write out of range: idx 1, len 1");
  EXPECT_EQ(faultOf([&] { ct->Ref(-1); }), "CodeDataTable: read out of range: idx -1, len 1");
  EXPECT_EQ(ct->cells(), cells);  // the cell pointer never moves
  EXPECT_EQ(faultOf([] { NewCodeTable(0, 0); }), "CodeDataTable: maxSize must be > 0");

  Ref<DataTable> dt = NewDataTable(1000, 0);
  dt->Append(Value::integer(1));
  Value* first = &dt->Ref(0);
  for (int i = 1; i < 1000; ++i) dt->Append(Value::integer(i));
  EXPECT_EQ(&dt->Ref(0), first);  // references survive growth
  // Emptying the table keeps its storage, so the next value lands in the same slot and a reference
  // held from before now reads the new one.
  dt->Truncate(0);
  dt->Append(Value::string("again"));
  EXPECT_EQ(&dt->Ref(0), first);
  EXPECT_EQ(dt->Read(0).asString(), "again");
}

TEST(FindScope, NewestScopeWinsAndLimit) {
  DictionaryContext* g = smallContext("g");
  DictionaryContext* a = smallContext("A");
  DictionaryContext* b = smallContext("B");
  // Distinct module IDs let the token below show which scope supplied "shared".
  a->setModuleId(7);
  b->setModuleId(9);
  Word* ga = NewWord("only-global", 0);
  g->dict()->Add(ga);
  a->dict()->Add(NewWord("shared", 0));
  Word* bw = NewWord("shared", 0);
  b->dict()->Add(bw);

  auto fs = NewFindScope(g);
  fs->PushScope(a);
  fs->PushScope(b);
  FoundWord f = fs->FindWordWithXT("shared");
  EXPECT_EQ(f.word, bw);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(DecodeXT(f.xt).moduleId, 9);
  EXPECT_EQ(fs->FindWordByName("only-global"), ga);
  EXPECT_EQ(FindWordWithXT(nullptr, "shared").word, nullptr);

  EXPECT_EQ(faultOf([] { NewFindScope(nullptr); }), "NewFindScope: nil baseScope");
  EXPECT_EQ(faultOf([&] { fs->PushScope(nullptr); }), "FindScope.PushScope: nil Scope");
  EXPECT_EQ(faultOf([&] { FindScope::PushScope(nullptr, a); }), "FindScope.PushScope: nil receiver");
  while (fs->Len() < 16) fs->PushScope(a);
  // The loop above pushes the same scope repeatedly, so duplicates are accepted; it is the length
  // of 16 that stops this push.
  EXPECT_EQ(faultOf([&] { fs->PushScope(a); }), "Stack overflow: findScopes");
}

TEST(Security, RestrictionCheck) {
  Word* plain = NewWord("plain", 0);
  Word* threads = NewWord("threads", 0);
  threads->srFlags = SR::Threads;
  Word* sys = NewWord("sys", WordFlags::System);
  Ref<Task> t = makeRef<Task>();

  struct Case {
    Word* w;
    uint32_t mask;
    bool systemMode;
    bool allowed;
  };
  // A restricted word is refused when its flag is in the task's mask. A system word depends on
  // systemMode instead, so it is refused even with mask 0.
  for (const Case& c : std::vector<Case>{{plain, SR::Mask, false, true},
                                         {threads, SR::Threads, false, false},
                                         {threads, SR::FileRead, false, true},
                                         {sys, 0, false, false},
                                         {sys, 0, true, true}}) {
    t->restrict = c.mask;
    t->systemMode = c.systemMode;
    EXPECT_EQ(faultOf([&] { CheckWordAllowed(c.w, t.get()); }), c.allowed ? "<no fault>" : "operation not allowed")
        << c.w->name;
  }
  EXPECT_EQ(faultOf([&] { CheckWordAllowed(sys, nullptr); }), "operation not allowed");
  // With no task there is no mask to apply, so a restricted word passes, while a system word is
  // still refused.
  EXPECT_EQ(faultOf([&] { CheckWordAllowed(threads, nullptr); }), "<no fault>");
}

TEST(ForceOpCell, StopIsSticky) {
  ForceOpCell c;
  EXPECT_EQ(c.take(), 0);
  c.set(ForceOpCell::kInterrupt);
  EXPECT_EQ(c.take(), ForceOpCell::kInterrupt);  // consumed
  EXPECT_FALSE(c.pending());
  c.set(ForceOpCell::kThrow);
  // Clears the pending operation just when it equals the argument, and the result says whether it
  // did.
  EXPECT_FALSE(c.clearIf(ForceOpCell::kExec));
  EXPECT_TRUE(c.clearIf(ForceOpCell::kThrow));
  EXPECT_FALSE(c.pending());

  c.set(ForceOpCell::kExec);
  // The stop replaces the pending kExec, and from here on neither set, clearIf nor take removes
  // it.
  c.requestStop();
  c.set(ForceOpCell::kThrow);  // a later write cannot undo the stop
  EXPECT_FALSE(c.clearIf(ForceOpCell::kThrow));
  EXPECT_EQ(c.take(), ForceOpCell::kStop);
  EXPECT_EQ(c.take(), ForceOpCell::kStop);
}

}  // namespace
}  // namespace wexel
