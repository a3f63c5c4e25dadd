// Documentation files of the core library, read without the compiler.
//
// A documentation file is comment lines and entries, each entry naming what
// the comment above it documents:
//
//   // ( a -- a a ) Copies the top item.
//   :doc dup                                  a word (a type word: the type)
//   :doc Type#member                          a type's own member
//   "@[]" find .setDocFromLastComment^ drop   a word whose name `:doc` refuses
//   String "scanJsonToken" (docMember)        a type's own member
//
// Compiled, every entry runs a word that takes the parser's last comment
// (the text of the last `//` line since an entry last took one) as the doc
// of what it names. Read here, the lines give the same docs and the same
// warnings without tokenizing the comments or starting a run per entry,
// which at start-up is most of what compiling the core library costs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel {

class Object;
class RunProvider;
class Task;
class Type;

struct DocLine {
  enum class Kind : uint8_t {
    Comment,  // text: the comment's text, as the parser keeps it
    Doc,      // text: the name after `:doc`
    Find,     // text: the quoted name before `find`
    Member,   // text: the type word's name; member: the quoted member name
  };
  Kind kind = Kind::Comment;
  std::string_view text;
  std::string_view member;
};

struct DocFile {
  // The lines before the first entry, when they hold more than blank lines
  // and comments (the definitions of helpers): they are compiled as usual,
  // and the parser's last comment after them starts the walk of `lines`.
  // Empty when the file starts with comments and entries only.
  std::string_view prelude;
  // From the first entry on (from the start when there is no prelude):
  // comments and entries in file order. Blank lines are left out.
  std::vector<DocLine> lines;
};

// The file as comments and entries, or nothing when any line after the
// prelude is something else (code, a block or `#` comment, a name that
// would not read as a plain identifier) or the text holds a byte the
// tokenizer could read differently (control characters, CR, invalid UTF-8,
// a refused rune, a non-ASCII space). Such a file is compiled whole.
std::optional<DocFile> readDocFile(std::string_view text);

// Applies the lines in order for the task, as the compiled entries would:
// `lastComment` is the comment pending before the first line. Names are
// looked up in the task's search order. A name or member not found is
// reported on the run's standard output with the warnings of `:doc` and
// `(docMember)`; `find` of an unknown name and a member entry whose type
// word is no type fail.
Status applyDocLines(Task* task, RunProvider* rp, std::span<const DocLine> lines, std::string lastComment);

// The core library's documentation files are attached when something first
// reads a doc, not at every start: reading and applying them is a third of
// an empty script's start and most runs never look at a doc.
//
// deferDocFile keeps a file's entries (path and text, both of static
// storage: the text from the first entry on, docPrelude's rest) for the task
// that compiles the library, with the comment pending before them (the
// parser's last comment after the prelude, compiled at start as before).
// The text must read as a documentation file (readDocFile) without a
// prelude, which only the attachment checks. attachDeferredDocs applies the kept
// files once, in order, as the start-up would have at their place: it runs
// before anything reads a doc, before a type's member tables change and
// before the global dictionary can take new words, so every entry finds
// what it found at start. A doc set meanwhile (a compile-time `:doc`, a
// script's `doc!`) is noted by docSetWhileWaiting instead: the entries kept
// before that set leave it as it is, those kept after it replace it, as
// they would have at start. Safe from any thread; a no-op when nothing waits.
void deferDocFile(Task* task, std::string_view path, std::string_view text, std::string lastComment);
// The prelude readDocFile would find in a documentation file: the text up to
// its first entry when a line before that is code, else empty (also when
// there is no entry). Reads only the lines up to the first entry.
std::string_view docPrelude(std::string_view text);
void attachDeferredDocsSlow();
bool deferredDocsWaiting() noexcept;
// Called before a word's or a member record's doc is set by anything but
// the attachment: while files wait, the target keeps this set over every
// entry kept so far. Nothing when none wait.
void docSetWhileWaiting(const Object* target);
// Attaches the waiting docs before a member table of a type they may name
// changes; nothing when none wait (the core's hook
// ValueHooks::beforeMemberChange).
void docsBeforeMemberChange(const Type* t);
inline void attachDeferredDocs() {
  if (deferredDocsWaiting()) attachDeferredDocsSlow();
}

}  // namespace wexel
