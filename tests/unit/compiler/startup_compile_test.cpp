/*
 * Checks how library sources are located, vetted and compiled into a dictionary. Manifest text is
 * split into lines, a line is resolved against a root to a path, and the root comes from a search
 * over folders whose owner and mode count. The built-in copies of the core files are compared with
 * those on disk. The fixture tests then compile small files from a per-process temporary folder
 * and look at the dictionary, code and data tables, to see that a failed unit leaves nothing
 * behind while earlier units stay. Tests that change folder modes or owners set them explicitly,
 * and some cases run only as root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "internal/core/engine/dictionary.h"
#include "internal/core/engine/dictionary_context.h"
#include "internal/core/compiler/compiler_state.h"
#include "internal/core/compiler/global_env.h"
#include "internal/core/compiler/library_compile.h"
#include "internal/core/compiler/startup_compile.h"
#include "internal/core/compiler/library_root.h"
#include "internal/core/engine/task.h"
#include "internal/core/engine/run_environment.h"
#include "internal/core/value/run_provider.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

// A comment is recognised at the start of a line, after leading blanks. In the second case "// x"
// vanishes, the padded "b.wxl" loses its blanks and carriage return, but "c.wxl // tail" is kept
// whole, so a trailing comment becomes part of the path.
TEST(ManifestLines, SkipsBlanksAndCommentsKeepsOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"a.wxl\n\n   \n// x\n  b.wxl  \r\nc.wxl // tail", {"a.wxl", "b.wxl", "c.wxl // tail"}},
      {"\t//only\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseBootstrapManifestLines(c.text), c.want) << c.text;
}

// An absolute path ignores the root, a relative one is joined to it, and the result is cleaned as
// text without needing the file to exist. Surplus ".." steps stop at "/", so "/src" with
// "../../../up.wxl" gives "/up.wxl". Names that merely contain dots, such as "..x" and "z..", are
// ordinary names and stay.
TEST(CompilePath, JoinsUnderTheLibraryRoot) {
  struct Case {
    std::string root, path, want;
  } cases[] = {
      {"/lib", "x/y.wxl", "/lib/x/y.wxl"},
      {"/lib", "/abs//z.wxl", "/abs/z.wxl"},
      {"", "/abs/z.wxl", "/abs/z.wxl"},
      // Joins under a root given as it is: clean parts are put together,
      // anything else is cleaned.
      {"/", "x/y.wxl", "/x/y.wxl"},
      {"/src/", "x/y.wxl", "/src/x/y.wxl"},
      {"/src//a", "y.wxl", "/src/a/y.wxl"},
      {"/src/./a/..", "y.wxl", "/src/y.wxl"},
      {"/src", "./x//y/", "/src/x/y"},
      {"/src", "x/./y/../z.wxl", "/src/x/z.wxl"},
      {"/src", "../../../up.wxl", "/up.wxl"},
      {"/src", "..x/.y/z..", "/src/..x/.y/z.."},
      {"src", "a/../b", "src/b"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = resolveCompilePathWith(c.path, {c.root});
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(r.value(), c.want);
  }
  // An empty path is an error of its own, reported even when no root is given either.
  EXPECT_EQ(resolveCompilePathWith("", {}).error().message(), "resolveCompilePath: empty path");

  // The warning is given once per process, so an earlier test could have used it up. The reset
  // makes the first of the two calls below warn again and lets the second show that it stays
  // quiet.
  resetCompilePathWarningForTest();
  testing::internal::CaptureStderr();
  Result<std::string> a = resolveCompilePathWith("w.wxl", {});
  Result<std::string> b = resolveCompilePathWith("w.wxl", {});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok() && b.ok());
  // With no root the path is joined to the process's working directory. That still counts as
  // success, which is why it comes with a warning and not an error.
  EXPECT_EQ(a.value(), (fs::current_path() / "w.wxl").string());
  EXPECT_EQ(err.rfind("warning: compile path root unavailable", 0), 0u) << err;
  // The searched text is 34 characters long with its newline, so finding it at size minus 34 means
  // that the warning ends there and nothing follows it.
  EXPECT_EQ(err.find("; using process working directory\n"), err.size() - 34);
  // Starting the search at 1 steps over the "warning" that opens the text at 0, so a hit would be
  // a second one.
  EXPECT_EQ(err.find("warning", 1), std::string::npos) << "warned twice";
}

// WEXEL_HOME, when it holds the library, wins; else an installed program
// reads its library from <prefix>/share/wexel or its own folder; only a
// program inside its build tree falls back to the source tree, and one that
// finds nothing says where it looked.
TEST(LibraryRoot, SearchOrder) {
  // The process id keeps test runs going on at the same time out of each other's folders. The
  // removal that follows clears what an interrupted run with the same id may have left.
  const fs::path tmp = fs::temp_directory_path() / ("wexel_library_roots_" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  // The prefix layout holds just wexeltui/wexel and the others just internal/wexel, so either
  // folder is enough to mark a library. "bare/bin" and "empty" exist but hold neither, which
  // separates a folder without a library from a missing one.
  for (const char* d : {"prefix/bin", "prefix/share/wexel/wexeltui/wexel", "flat/internal/wexel", "home/internal/wexel",
                        "src/internal/wexel", "build/test", "bare/bin", "empty"})
    fs::create_directories(tmp / d);
  const std::string t = tmp.string();
  int sourceAsked = 0;
  // The source root is passed as a callback that counts its calls, so a case can require not only
  // the right answer but also that the source tree was not consulted on the way to it.
  auto src = [&] {
    ++sourceAsked;
    return t + "/src";
  };
  struct Case {
    LibrarySearch search;
    std::string want;  // "!" + a piece of the error
    int sourceAsks;
  } cases[] = {
      {{t + "/prefix/bin", t + "/home", t + "/build", src}, t + "/home", 0},
      {{t + "/prefix/bin", t + "/empty", t + "/build", src}, t + "/prefix/share/wexel", 0},
      {{t + "/prefix/bin/", "", "", nullptr}, t + "/prefix/share/wexel", 0},
      {{t + "/flat", t + "/home", "", nullptr}, t + "/home", 0},
      {{t + "/flat", "", "", nullptr}, t + "/flat", 0},
      {{t + "/bare/bin", t + "/home/", t + "/build", src}, t + "/home", 0},
      {{t + "/bare/bin", "", t + "/build", src}, "!" + t + "/bare/share/wexel, " + t + "/bare/bin, WEXEL_HOME (not set)", 0},
      {{t + "/bare/bin", t + "/empty", "", nullptr},
       "!" + t + "/empty, " + t + "/bare/share/wexel, " + t + "/bare/bin; reinstall", 0},
      {{t + "/build/test", "", t + "/build", src}, t + "/src", 1},
      {{t + "/build/test", t + "/empty", t + "/build/", src}, t + "/src", 1},
      {{t + "/build-other", "", t + "/build", src}, "!WEXEL_HOME (not set)", 0},
      {{"", t + "/home", "", nullptr}, t + "/home", 0},
      {{"", "", "", nullptr}, "", 0},
  };
  for (const Case& c : cases) {
    // The counter is shared by all cases through the captured reference, so it has to start at
    // zero for each.
    sourceAsked = 0;
    Result<std::string> r = findLibraryRoot(c.search);
    // A leading "!" marks a case that must fail. The rest is searched for inside the message,
    // since the list of places looked in varies by case while its opening words are fixed.
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r.ok()) << c.search.exeDir;
      EXPECT_NE(r.error().message().find(c.want.substr(1)), std::string::npos) << r.error().message();
      EXPECT_EQ(r.error().message().rfind("the language library (internal/wexel, wexeltui/wexel) is in none of: ", 0), 0u);
    } else {
      ASSERT_TRUE(r.ok()) << c.search.exeDir << ": " << r.error().message();
      // With no program folder and no WEXEL_HOME the search succeeds with an empty root, so a
      // caller has to be ready for an empty value as well as for an error.
      EXPECT_EQ(r.value(), c.want) << c.search.exeDir;
    }
    // "/build-other" expects 0 although its text starts with "/build": being inside the build tree
    // is decided by whole folder names. "/build/test" is inside it and asks once, with or without
    // a slash after "/build".
    EXPECT_EQ(sourceAsked, c.sourceAsks) << c.search.exeDir;
  }
  fs::remove_all(tmp);
}

// A library found beside the program runs at every start, so a folder that
// someone else could have filled is passed over, saying which and why.
TEST(LibraryRoot, PassesOverFoldersOthersCanChange) {
  const fs::path tmp = fs::temp_directory_path() / ("wexel_library_trust_" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  const std::string t = tmp.string();
  for (const char* d : {"own/bin/internal/wexel", "open/bin/internal/wexel", "lib/bin/wexeltui/wexel",
                        "foreign/bin/internal/wexel", "shared/bin/internal/wexel", "sticky/bin/internal/wexel",
                        "private/bin/internal/wexel"})
    fs::create_directories(tmp / d);
  // Folders above a candidate are checked too, as the "shared" case shows. A loose umask could
  // leave this common parent writable by a group and spoil the cases that expect to be accepted,
  // so its mode is set outright.
  fs::permissions(tmp, fs::perms(0755));
  // Modes are set after creation because the umask cuts down what create_directories asks for,
  // while permissions sets exactly the bits given.
  fs::permissions(tmp / "open/bin", fs::perms(0777));
  fs::permissions(tmp / "lib/bin/wexeltui/wexel", fs::perms(0775));
  fs::permissions(tmp / "shared", fs::perms(0777));  // above the candidate, not sticky
  // Mode 01777 is as open as 0777, but in a sticky folder users can't rename or remove each
  // other's entries. So the folder below it can't be swapped, and the candidate is accepted.
  fs::permissions(tmp / "sticky", fs::perms(01777));
  // This has the same mode 0775 as the "lib" folder, but its group is left alone. The pair shows
  // that the group behind the write bit decides, not the bit by itself.
  fs::permissions(tmp / "private/bin/internal/wexel", fs::perms(0775));
  // Group write counts as others' unless the group is the owner's own: the
  // shared group here is nogroup; root's own group has no other members.
  const bool chowned = ::chown((tmp / "foreign/bin").c_str(), 65534, 65534) == 0 &&
                       ::chown((tmp / "lib/bin/wexeltui/wexel").c_str(), uid_t(-1), 65534) == 0;
  struct Case {
    const char* exe;
    std::string want;  // the root, or "" when none is taken
    std::string warning;
  } cases[] = {
      {"own/bin", t + "/own/bin", ""},
      {"sticky/bin", t + "/sticky/bin", ""},
      {"open/bin", "", t + "/open/bin can be written by other users (mode 0777)"},
      {"lib/bin", "", t + "/lib/bin/wexeltui/wexel can be written by other users (mode 0775)"},
      {"shared/bin", "", t + "/shared can be written by other users (mode 0777)"},
      {"foreign/bin", "", t + "/foreign/bin belongs to another user (uid 65534)"},
      {"private/bin", t + "/private/bin", ""},
  };
  for (const Case& c : cases) {
    const std::string exe = c.exe;
    // Without the chown calls the "foreign" and "lib" folders still belong to whoever runs the
    // test, so their warnings would not come. The "private" case counts on the runner's group
    // having no other members, which is known for root alone.
    if ((exe == "foreign/bin" || exe == "lib/bin" || exe == "private/bin") && !chowned) continue;  // needs root
    std::vector<std::string> ignored;
    // WEXEL_HOME and the build tree are left empty, so the folder beside the program is the one
    // candidate and a refusal shows up as a failed search with a single warning.
    Result<std::string> r = findLibraryRoot({t + "/" + c.exe, "", "", nullptr}, &ignored);
    if (c.want.empty()) {
      EXPECT_FALSE(r.ok()) << c.exe;
      ASSERT_EQ(ignored.size(), 1u) << c.exe;
      EXPECT_EQ(ignored[0], "warning: ignoring the library in " + t + "/" + c.exe + ": " + c.warning);
      // The folder the user names is taken as named.
      Result<std::string> named = findLibraryRoot({"", t + "/" + c.exe, "", nullptr}, &ignored);
      ASSERT_TRUE(named.ok()) << c.exe;
      // The same folder that was just refused beside the program is accepted when it comes in the
      // WEXEL_HOME position, so the owner and mode test belongs to the automatic search and not to
      // the folder.
      EXPECT_EQ(named.value(), t + "/" + c.exe);
    } else {
      ASSERT_TRUE(r.ok()) << c.exe << ": " << r.error().message();
      EXPECT_EQ(r.value(), c.want);
      // Reading ignored[0] is fine here because the macro evaluates the streamed text only when
      // the check fails, and then the vector has an element.
      EXPECT_TRUE(ignored.empty()) << ignored[0];
    }
  }
  fs::remove_all(tmp);
}

// The library folders are checked when the library is found, each file
// read from it (and the folders between) as it is read, as the library's
// own folder is; a symbolic link where it leads, with the folders above
// that place. Each case is a layout beside the program with one such fault,
// or none, and the file a program reads from it.
TEST(LibraryRoot, PassesOverOrRefusesWhatFilesAndLinksLetOthersChange) {
  const fs::path tmp = fs::temp_directory_path() / ("wexel_library_files_" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  const std::string t = tmp.string();
  // Creates the parents, writes the file and then sets its mode, in that order, so the umask has
  // no say in the mode that the case is about.
  auto put = [](const fs::path& p, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "// a library file\n";
    fs::permissions(p, mode);
  };
  fs::create_directories(tmp);
  fs::permissions(tmp, fs::perms(0755));
  // Places links lead to: a folder anybody can write, a sticky one and one
  // of this user's own.
  for (const char* d : {"drop/wexeltui/wexel", "drop/internal/wexel"}) fs::create_directories(tmp / d);
  put(tmp / "drop/b.wxl");
  put(tmp / "drop/c.wxl");
  put(tmp / "sticky/internal/wexel/core/a.wxl");
  put(tmp / "own/wexeltui/wexel/package.wxlm");
  // The file is open to all but its folder is not, so a link to it has to be refused for the
  // target's own mode and not for the folder above.
  put(tmp / "own/d.wxl", fs::perms(0666));
  fs::permissions(tmp / "drop", fs::perms(0777));
  fs::permissions(tmp / "sticky", fs::perms(01777));
  const bool root = ::geteuid() == 0;
  using Make = std::function<void(const fs::path& bin)>;
  // Builds a step that replaces an entry with a link. The target is captured by value because the
  // step runs after this call has returned.
  auto relink = [](const char* entry, const std::string& to) {
    return [entry, to](const fs::path& bin) {
      // Creating a link fails when the name is taken, so the entry goes first. Removing one that
      // doesn't exist is no error, so the same step also adds new names such as "later.wxl".
      fs::remove_all(bin / entry);
      // The target is stored as written, and a relative one counts from the link's own folder.
      // From relativelink/bin/internal/wexel/core, five ".." steps lead through wexel, internal,
      // bin and relativelink to the temporary folder, hence "/drop/c.wxl" in the expected text.
      fs::create_symlink(to, bin / entry);
    };
  };
  const std::string a = "internal/wexel/core/a.wxl";
  struct Case {
    const char* name;
    Make make;
    std::string read;  // the file read, below the library's folder
    // Both texts continue the path of the case's bin folder. A folderWhy means the whole library
    // is passed over during the search; a fileWhy means the library is found and the objection
    // comes when that one file is checked.
    std::string folderWhy, fileWhy;  // empty: taken, read
    bool needsRoot = false;
  } cases[] = {
      {"plain", [](const fs::path&) {}, a, "", ""},
      {"file0666", [&](const fs::path& b) { fs::permissions(b / a, fs::perms(0666)); }, a, "",
       "/internal/wexel/core/a.wxl can be written by other users (mode 0666)"},
      {"guifile", [&](const fs::path& b) { put(b / "wexelgui/wexel/gui-root.wxl", fs::perms(0646)); },
       "wexelgui/wexel/gui-root.wxl", "", "/wexelgui/wexel/gui-root.wxl can be written by other users (mode 0646)"},
      {"platformdir",
       [&](const fs::path& b) {
         put(b / "extras/platform/windows/headless.wxlm");
         // The file keeps mode 0644 and just the folder holding it is opened up, so the message
         // must name the folder.
         fs::permissions(b / "extras/platform/windows", fs::perms(0777));
       },
       "extras/platform/windows/headless.wxlm", "",
       "/extras/platform/windows can be written by other users (mode 0777)"},
      {"foreignfile", [&](const fs::path& b) { (void)::chown((b / a).c_str(), 65534, 65534); }, a, "",
       "/internal/wexel/core/a.wxl belongs to another user (uid 65534)", true},
      {"tuilink", relink("wexeltui", t + "/drop/wexeltui"), a,
       "/wexeltui links to " + t + "/drop/wexeltui: " + t + "/drop can be written by other users (mode 0777)", ""},
      {"internallink", relink("internal", t + "/drop/internal"), a,
       "/internal links to " + t + "/drop/internal: " + t + "/drop can be written by other users (mode 0777)", ""},
      {"filelink", relink("internal/wexel/core/b.wxl", t + "/drop/b.wxl"), "internal/wexel/core/b.wxl", "",
       "/internal/wexel/core/b.wxl links to " + t + "/drop/b.wxl: " + t +
           "/drop can be written by other users (mode 0777)"},
      {"relativelink", relink("internal/wexel/core/c.wxl", "../../../../../drop/c.wxl"), "internal/wexel/core/c.wxl",
       "",
       "/internal/wexel/core/c.wxl links to " + t + "/drop/c.wxl: " + t +
           "/drop can be written by other users (mode 0777)"},
      {"linkto0666", relink("wexeltui/wexel/d.wxl", t + "/own/d.wxl"), "wexeltui/wexel/d.wxl", "",
       "/wexeltui/wexel/d.wxl links to " + t + "/own/d.wxl: " + t +
           "/own/d.wxl can be written by other users (mode 0666)"},
      {"missinginsticky", relink("wexeltui/wexel/later.wxl", t + "/sticky/later.wxl"), "wexeltui/wexel/later.wxl", "",
       "/wexeltui/wexel/later.wxl links to " + t + "/sticky/later.wxl, which is missing: " + t +
           "/sticky can be written by other users (mode 1777)"},
      {"stickylink", relink("internal", t + "/sticky/internal"), a, "", ""},
      {"ownlink", relink("wexeltui", t + "/own/wexeltui"), "wexeltui/wexel/package.wxlm", "", ""},
      {"missingown", relink("wexeltui/wexel/later.wxl", t + "/own/later.wxl"), "wexeltui/wexel/later.wxl", "", ""},
      {"loop", relink("internal/wexel/core/up", ".."), "internal/wexel/core/up/core/a.wxl", "", ""},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;  // chown needs root
    SCOPED_TRACE(c.name);
    const fs::path bin = tmp / c.name / "bin";
    // Each case starts from the same sound layout in its own folder, and its step then spoils one
    // thing, so an objection can be put down to that step.
    put(bin / a);
    put(bin / "wexeltui/wexel/package.wxlm");
    c.make(bin);
    std::vector<std::string> ignored;
    Result<std::string> r = findLibraryRoot({bin.string(), "", "", nullptr}, &ignored);
    if (!c.folderWhy.empty()) {
      EXPECT_FALSE(r.ok());
      ASSERT_EQ(ignored.size(), 1u);
      EXPECT_EQ(ignored[0], "warning: ignoring the library in " + bin.string() + ": " + bin.string() + c.folderWhy);
      // No root was accepted, so there is no file check to make for this case.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message() << (ignored.empty() ? "" : ignored[0]);
    EXPECT_EQ(r.value(), bin.string());
    EXPECT_TRUE(ignored.empty());
    // For a link to a missing file, what counts is who could create it. The sticky folder is
    // accepted above something that exists, yet refused for "later.wxl", because any user may add
    // a new entry there; the same missing name under "own" passes.
    const std::string why = untrustedLibraryFile(bin.string(), bin.string() + "/" + c.read);
    // An empty answer means there is no objection to the file.
    EXPECT_EQ(why, c.fileWhy.empty() ? "" : bin.string() + c.fileWhy);
  }
  // Only what lies in the library's folder is its concern.
  EXPECT_EQ(untrustedLibraryFile(t + "/file0666/bin/wexeltui", t + "/file0666/bin/" + a), "");
  // "/b" is the beginning of "/bin" as text but not a folder above it. The file has mode 0666 and
  // would be reported under its real root, so the empty answer shows that containment goes by
  // whole names.
  EXPECT_EQ(untrustedLibraryFile(t + "/file0666/b", t + "/file0666/bin/" + a), "");
  fs::remove_all(tmp);
}

TEST(CompilePath, SourceTreeHoldsTheCoreLibrary) {
  // An empty root would send the relative manifest lines to the working directory, and the
  // failures below would then mislead, so the test stops here.
  ASSERT_FALSE(bootstrapRoot().empty());
  for (const std::string& p : parseBootstrapManifestLines(kBuiltinManifestTranche2)) {
    Result<std::string> r = resolveCompilePath(p);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(fs::exists(r.value())) << r.value();
  }
  // The counts are pinned, so adding or removing a line in one of these manifests means changing
  // its number here too.
  EXPECT_EQ(parseBootstrapManifestLines(kBuiltinManifestTranche2).size(), 42u);
  EXPECT_EQ(parseBootstrapManifestLines(kBuiltinManifestTranche3).size(), 44u);
  EXPECT_EQ(parseBootstrapManifestLines(kBuiltinManifestTranche4).size(), 2u);
}

// The start-up compile reads no library file from disk: every file of the
// core manifest is built in, as it is in the source tree.
std::vector<std::string> linesOf(std::string_view text) {
  // A final newline ends the last line and does not start an empty one: "a\n" gives one line,
  // "a\n\nb" gives three with an empty one in the middle, and empty text gives none.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // Text that doesn't end in a newline still yields its last line, by treating the end of the
    // text as one. The step to nl + 1 then passes the end and stops the loop.
    if (nl == std::string_view::npos) nl = text.size();
    out.emplace_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// Every core file is built in as it is on disk, except that the
// documentation files carry the axioms' stack effects in front of their
// meanings: "// Copies the top item." is built in as
// "// ( a -- a a ) Copies the top item.".
TEST(EmbeddedLibrary, HoldsEveryCoreFileAsOnDisk) {
  int withEffects = 0;
  for (const std::string& p : parseBootstrapManifestLines(kBuiltinManifestTranche2)) {
    const EmbeddedLibraryFile* f = findEmbeddedLibraryFile(p);
    ASSERT_NE(f, nullptr) << p;
    // Binary mode keeps line endings as they are, since the comparison is byte for byte.
    std::ifstream in(fs::path(bootstrapRoot()) / p, std::ios::binary);
    std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Files outside the documentation folder must match exactly and are done at this point; the
    // looser comparison by line is for the documentation files.
    if (p.find("/1000-doc/") == std::string::npos) {
      EXPECT_EQ(f->text, disk) << p;
      continue;
    }
    std::vector<std::string> built = linesOf(f->text), source = linesOf(disk);
    // The loop below indexes both lists with one counter, so unequal lengths have to end the test
    // before it.
    ASSERT_EQ(built.size(), source.size()) << p;
    for (size_t i = 0; i < built.size(); ++i) {
      // Most of the point lies in the lines that differ: an equal line needs no check, and a
      // differing one must be a comment with a stack effect put in front.
      if (built[i] == source[i]) continue;
      ++withEffects;
      ASSERT_TRUE(source[i].starts_with("// ")) << p << ":" << i + 1;
      std::string meaning = source[i].substr(3);
      // The start and the end of the built line are checked, not the effect between them, so a
      // wrong effect with the right shape would not show here.
      EXPECT_TRUE(built[i].starts_with("// ( ") && built[i].ends_with(") " + meaning)) << p << ":" << i + 1;
    }
  }
  // Without a lower bound the test would also pass if no effects had been added at all, because
  // every line would then be equal.
  EXPECT_GT(withEffects, 100);
  EXPECT_EQ(findEmbeddedLibraryFile("internal/wexel/core/none.wxl"), nullptr);
  EXPECT_EQ(findEmbeddedLibraryFile(""), nullptr);
}

TEST(EmbeddedLibrary, OnlyLineCommentsIsSkippable) {
  struct Case {
    std::string_view text;
    bool want;
  } cases[] = {
      {"", true},
      {"// a\n\n   // b\r\n\t\n", true},
      {"// a\n: w 1 ;\n", false},
      {"  x // tail\n", false},
      {"/* block */\n", false},
      {"# hash line\n", false},
      {"// caf\xC3\xA9\n", false},
      {"// bell \x07\n", false},
  };
  // Blank lines, tabs, carriage returns and "//" lines give true, and so does empty text. A single
  // line of code is enough for false, and so is a non-ASCII byte or a control character inside a
  // comment, along with block and hash comments.
  for (const Case& c : cases) EXPECT_EQ(onlyLineComments(c.text), c.want) << c.text;
}

// Gives each test a fresh task, run provider and empty folder, so words defined in one test can't
// be found by the next. The process-wide environment is set up first because the task is created
// on top of it; a failure there keeps the test body from running.
class ManifestCompile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitGlobalExecutionEnvironment().ok());
    task = CreateLocalTask();
    rp = NewRunProviderWithLimits(1024, 1024, 256);
    dir = fs::temp_directory_path() / ("wexel_manifest_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
  }
  void TearDown() override { fs::remove_all(dir); }
  // Opening the stream empties an existing file, which lets a test write new contents under the
  // same name. The stream is a temporary, so the text is flushed and closed before the next
  // statement compiles it.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  bool has(const char* name) { return task->dc->dict()->HasName(name); }

  Ref<Task> task;
  std::unique_ptr<RunProvider> rp;
  fs::path dir;
};

TEST_F(ManifestCompile, RelativeLinesFromTheManifestDirectory) {
  write(dir / "sub" / "a.wxl", ": fromA 1 ;\n");
  write(dir / "b.wxl", ": fromB 2 ;\n");
  // One line is relative and the other absolute with blanks around it. The working directory is
  // not this folder, so "sub/a.wxl" can be found just by starting from the manifest's own
  // directory.
  write(dir / "m.wxlm", "// lib\n\nsub/a.wxl\n  " + (dir / "b.wxl").string() + "  \n");
  Status st = compileBootstrapManifestFile(task.get(), rp.get(), (dir / "m.wxlm").string());
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_TRUE(has("fromA"));
  EXPECT_TRUE(has("fromB"));
}

TEST_F(ManifestCompile, FailingFileIsRolledBackEarlierFilesStay) {
  write(dir / "one.wxl", ": keep1 1 ;\n");
  // The first definition is complete and the second ends with its "if" and its colon still open.
  // That makes the file fail at its end, after "gone2" is already in the dictionary, so there is
  // something to roll back.
  write(dir / "two.wxl", ": gone2 2 ;\n: half 1 if\n");
  write(dir / "m.wxlm", "one.wxl\ntwo.wxl\n");
  const int64_t ct = task->dc->ct()->Len();
  Status st = compileBootstrapManifestFile(task.get(), rp.get(), (dir / "m.wxlm").string());
  ASSERT_FALSE(st.ok());
  const std::string& msg = st.error().message();
  EXPECT_NE(msg.find((dir / "two.wxl").string()), std::string::npos) << msg;
  EXPECT_NE(msg.find("unfinished colon definition"), std::string::npos) << msg;
  EXPECT_TRUE(has("keep1"));
  EXPECT_FALSE(has("gone2"));
  EXPECT_FALSE(has("half"));
  // The half-built definition must be dropped as well, or the next definition would start while
  // one is still open.
  EXPECT_FALSE(task->dc->dict()->IsBuilding());
  // The code table is longer than at the start because "one.wxl" was a finished unit of its own:
  // the rollback reaches back to the start of the failing file, not of the manifest.
  EXPECT_GT(task->dc->ct()->Len(), ct);
}

TEST_F(ManifestCompile, MissingFileAndMissingManifest) {
  write(dir / "m.wxlm", "nope.wxl\n");
  Status st = compileBootstrapManifestFile(task.get(), rp.get(), (dir / "m.wxlm").string());
  ASSERT_FALSE(st.ok());
  // The message begins with the full path that the line resolved to, so the reader can see where
  // the file was looked for.
  EXPECT_EQ(st.error().message().rfind((dir / "nope.wxl").string() + ": ", 0), 0u) << st.error().message();
  EXPECT_FALSE(compileBootstrapManifestFile(task.get(), rp.get(), (dir / "absent.wxlm").string()).ok());
}

// A file that loads a file: the two are one unit. A failure in the inner
// file is reported where it happened and takes back what both added.
TEST_F(ManifestCompile, FileLoadingAFileIsOneUnit) {
  const std::string inner = (dir / "inner.wxl").string(), outer = (dir / "outer.wxl").string();
  write(inner, ": innerWord 1 ;\n");
  // "afterInner" uses a word from the inner file, so that file has to be compiled completely at
  // the point of the call, before the rest of the outer file is read.
  write(outer, ": outerWord 2 ;\n\"" + inner + "\" compileFromFile\n: afterInner innerWord ;\n");
  Status st = compileBootstrapFile(task.get(), rp.get(), outer);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_TRUE(has("outerWord") && has("innerWord") && has("afterInner"));

  // The lengths are taken after the first, successful load, so they include its words. The failing
  // load must return exactly to them in all three tables.
  const int64_t dict = task->dc->dict()->Len(), ct = task->dc->ct()->Len(), dt = task->dc->dt()->Len();
  write(inner, ": innerGone 1 ;\n: broken nosuchword ;\n");
  write(outer, ": outerGone 2 ;\n\"" + inner + "\" compileFromFile\n: neverRead 3 ;\n");
  st = compileBootstrapFile(task.get(), rp.get(), outer);
  ASSERT_FALSE(st.ok());
  const std::string& msg = st.error().message();
  // The position is counted from 1 within the inner file: in ": broken nosuchword ;" on its second
  // line, the unknown word starts at column 10. The outer file is not the one named at the front.
  EXPECT_EQ(msg.rfind("Error compiling file \"" + inner + "\"\nline 2; column 10 :", 0), 0u) << msg;
  EXPECT_NE(msg.find("unknown word \"nosuchword\""), std::string::npos) << msg;
  // The three names cover a word defined before the inner load, one inside it, and one after the
  // failure that should not be reached.
  EXPECT_FALSE(has("outerGone") || has("innerGone") || has("neverRead"));
  EXPECT_EQ(task->dc->dict()->Len(), dict);
  EXPECT_EQ(task->dc->ct()->Len(), ct);
  EXPECT_EQ(task->dc->dt()->Len(), dt);
  const CompilerState* cs = task->compilerState.get();
  // The bookkeeping has to end with the unit even on failure: no transaction still active and no
  // file still listed as open.
  EXPECT_FALSE(cs->txnActive);
  EXPECT_TRUE(cs->openFiles.empty());
}

// A file that loads itself, directly or through others, is refused with the
// files of the cycle; nothing of it stays.
TEST_F(ManifestCompile, FileLoadingItselfIsRefusedWithItsCycle) {
  const std::string a = (dir / "a.wxl").string(), b = (dir / "b.wxl").string(), m = (dir / "m.wxlm").string();
  write(a, ": inA 1 ;\n\"" + b + "\" compileFromFile\n");
  write(b, ": inB 1 ;\n\"" + a + "\" compileFromFile\n");
  write(m, "self.wxl\n");
  // This makes a cycle through a manifest: it lists a file, and the file loads the manifest again.
  write(dir / "self.wxl", "\"" + m + "\" compileFromManifest\n");
  struct Case {
    std::string start, cycle;
  } cases[] = {
      {a, a + " loads itself: " + a + " -> " + b + " -> " + a},
      {m, m + " loads itself: " + m + " -> " + (dir / "self.wxl").string() + " -> " + m},
  };
  for (const Case& c : cases) {
    // Manifests and source files have separate entry points, so the start of the cycle decides
    // which is called.
    Status st = c.start == m ? compileBootstrapManifestFile(task.get(), rp.get(), c.start)
                             : compileBootstrapFile(task.get(), rp.get(), c.start);
    ASSERT_FALSE(st.ok()) << c.start;
    EXPECT_NE(st.error().message().find(c.cycle), std::string::npos) << st.error().message();
    // The refusal must be about the cycle itself and not a follow-on complaint about a transaction
    // from the nested load.
    EXPECT_EQ(st.error().message().find("transaction"), std::string::npos) << st.error().message();
    EXPECT_FALSE(has("inA") || has("inB"));
    EXPECT_TRUE(task->compilerState->openFiles.empty());
  }
}

// A loaded file's leading forget mark may be older than the unit that loads
// it: the mark runs, and a later failure still takes back all the unit
// added after the cut.
TEST_F(ManifestCompile, ForgetBelowAUnitThenFailureRollsBackToTheCut) {
  const std::string lib = (dir / "lib.wxl").string(), app = (dir / "app.wxl").string();
  write(lib, "forget: libMark\n: libWord 1 ;\n");
  ASSERT_TRUE(compileBootstrapFile(task.get(), rp.get(), lib).ok());
  // If the dictionary had N entries at first, it has N + 2 now, and this is N, the place where the
  // mark cuts.
  const int64_t beforeLib = task->dc->dict()->Len() - 2;  // the mark and libWord
  // "appWord" becomes entry N + 3, then the library's mark runs again and cuts back to N, taking
  // "appWord" and the old library with it. The library is added anew, "appBroken" fails, and the
  // rollback returns to N.
  write(app, ": appWord 1 ;\n\"" + lib + "\" compileFromFile\n: appBroken nosuchword ;\n");
  ASSERT_FALSE(compileBootstrapFile(task.get(), rp.get(), app).ok());
  EXPECT_FALSE(has("appWord") || has("libMark") || has("libWord"));
  // The result is two entries shorter than when this load began. What the mark cut away is not
  // brought back, so the rollback goes to the cut and not to the start of the unit.
  EXPECT_EQ(task->dc->dict()->Len(), beforeLib);
}

TEST_F(ManifestCompile, SourceTextIsOneUnitAndSystemModeIsRestored) {
  task->systemMode = false;
  // "okWord" is complete before "then" fails, so its absence afterwards shows that text passed in
  // directly is rolled back as a whole, like a file.
  Status st = compileBootstrapSource(task.get(), rp.get(), "  : okWord 1 ;\n: bad then ;\n");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("'then' requires a preceding 'if' or 'else'"), std::string::npos)
      << st.error().message();
  EXPECT_FALSE(has("okWord"));
  // The caller's setting has to be put back on the failing path too, not just after a successful
  // compile.
  EXPECT_FALSE(task->systemMode);
  // Text with nothing but blanks is a valid, empty unit. Running it after the failure also shows
  // that the task can still compile.
  EXPECT_TRUE(compileBootstrapSource(task.get(), rp.get(), " \n\t ").ok());
}

}  // namespace
}  // namespace wexel
