// The shell's pages on the in-memory screen: the dialog pages answering a
// waiting raise, the menus' highlight rule, About, and the file browser
// with its file-system helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "internal/core/value/object_dynamic.h"
#include "tests/unit/support/app_ui_screen.h"
#include "tests/unit/support/temp_files.h"
#include "wexeltui/browser.h"
#include "wexeltui/menu_bar.h"
#include "wexeltui/shell.h"
#include "wexeltui/tk/memory_backend.h"

namespace wexel::tui {
namespace {

using namespace host;
using tk::Key;
using tk::KeyEvent;

// The test's own thread does the screen's work, dispatching keys and showing pages, while the
// asking task waits on another thread for its answer.
struct PagesScreen : test::AppUIScreen {
  PagesScreen() { ui->app.draw(); }
  // Raises a dialog on another thread and shows its request here.
  std::future<UiResponsePtr> raise(int64_t cmd, Ref<DynamicObject> params) {
    // The channel has to be armed before the raise, since a dialog raised on an unarmed channel
    // fails at once and leaves no request to show.
    Dialogs().arm();
    // launch::async is needed: a deferred call would not start until get(), and nextRequest below
    // would have nothing to take. The params are captured by value, so they live as long as the
    // call.
    auto reply = std::async(std::launch::async, [cmd, params] { return Dialogs().raise(cmd, params); });
    std::optional<UiRequestPtr> req = Dialogs().nextRequest();
    ui->dispatchUIReq(*req);
    ui->app.draw();
    // The destructor of a future from std::async waits for its call, so a test has to answer each
    // dialog it raises or it will hang at the end of its scope.
    return reply;
  }
};

Ref<DynamicObject> promptParams(const std::string& body) {
  Ref<DynamicObject> p = NewDynamicObject();
  p->Set("title", Value::string("Prompt"));
  p->Set("bodyText", Value::string(body));
  // 1 is the choice that OK answers, so the page opens with the focus on OK.
  p->Set("defaultButton", Value::integer(1));
  return p;
}

// A future gives its value only once, so this can be called a single time for each reply. It waits
// until the dialog has been answered.
int64_t choiceOf(std::future<UiResponsePtr>& f) { return choiceFromResponse(f.get().get()); }

// Of five body lines the page shows the first three. Tab moves from OK to Cancel, so Enter then
// answers 0, and closing the page gives the focus back to the prompt.
TEST(PromptPage, ShowsThreeLinesAndAnswersByKey) {
  PagesScreen s;
  auto reply = s.raise(UiCmdPrompt, promptParams("l1\nl2\nl3\nl4\nl5"));
  EXPECT_EQ(s.ui->frontPage(), "prompt");
  EXPECT_EQ(s.ui->promptBody->text(), "l1\nl2\nl3");
  EXPECT_EQ(s.ui->app.focused(), s.ui->promptOk.get());
  s.key(KeyEvent::of(Key::Tab));
  EXPECT_EQ(s.ui->app.focused(), s.ui->promptCancel.get());
  s.key(KeyEvent::of(Key::Enter));
  EXPECT_EQ(choiceOf(reply), 0);
  EXPECT_EQ(s.ui->frontPage(), "main");
  EXPECT_EQ(s.ui->app.focused(), s.ui->prompt.get());

  auto ok = s.raise(UiCmdPrompt, promptParams(""));
  s.key(KeyEvent::of(Key::Enter));
  EXPECT_EQ(choiceOf(ok), 1);
  // The focus is on OK here, so the 0 shows that Esc cancels whichever button is the default.
  auto esc = s.raise(UiCmdPrompt, promptParams("x"));
  s.key(KeyEvent::of(Key::Esc));
  EXPECT_EQ(choiceOf(esc), 0);
}

TEST(PromptPage, AnInterruptAnswersAndALatePressOnlyCloses) {
  PagesScreen s;
  auto reply = s.raise(UiCmdPrompt, promptParams("wait"));
  Dialogs().complete(CompleteChoice(0));  // the signal thread's cancel
  EXPECT_EQ(choiceOf(reply), 0);
  EXPECT_EQ(s.ui->frontPage(), "prompt") << "the page stays";
  // The raise helper is not used because it would show the page at once. Here the second request
  // must be in flight while the first dialog's page is still in front.
  auto next = std::async(std::launch::async, [] {
    Dialogs().arm();
    return Dialogs().raise(UiCmdPrompt, promptParams("second"));
  });
  std::optional<UiRequestPtr> req = Dialogs().nextRequest();
  // The late press on the first page closes it and does not answer the
  // second dialog, which is still waiting for its page.
  s.ui->promptOk->press();
  EXPECT_EQ(s.ui->frontPage(), "main");
  s.ui->dispatchUIReq(*req);
  s.key(KeyEvent::of(Key::Tab));
  s.key(KeyEvent::of(Key::Enter));
  // Had the late press on OK reached this dialog, the answer would be 1; the 0 can only come from
  // Tab and Enter on its own page.
  EXPECT_EQ(choiceOf(next), 0);
}

// The unknown command is reported although the params are null too. The dispatcher has to reply
// even to a request it cannot show, or the asking task would wait for ever.
TEST(DialogRequests, MalformedRequestsAnswerWithErrors) {
  PagesScreen s;
  Dialogs().arm();
  auto reply = std::async(std::launch::async, [] { return Dialogs().raise(7, nullptr); });
  s.ui->dispatchUIReq(*Dialogs().nextRequest());
  UiResponsePtr r = reply.get();
  EXPECT_EQ(r->Status, UiStatusError);
  EXPECT_EQ(r->Err, "unsupported UiCmd 7");
}

// Starts from the minted defaults and replaces only the body text and the fields. The order of the
// list becomes the order of the rows on the page.
Ref<DynamicObject> fieldParams(std::initializer_list<std::pair<const char*, Value>> fields, const std::string& body = "") {
  Ref<DynamicObject> p = mintFieldDialogParams();
  p->Set("bodyText", Value::string(body));
  Ref<DynamicObject> f = NewDynamicObject();
  for (const auto& [name, v] : fields) f->Set(name, v);
  p->Set("fields", Value::object(f));
  return p;
}

// The controls stand in the order of the fields: a Bool row has a check box, the other kinds an
// input whose text is the formatted default, such as "1e+06" for 1000000.
TEST(FieldsPage, ReadsEachKindAndReportsTheFirstBadField) {
  PagesScreen s;
  auto reply = s.raise(UiCmdFields, fieldParams({{"name", Value::string(" x ")},
                                                 {"n", Value::integer(-7)},
                                                 {"f", Value::floating(1000000)},
                                                 {"on", Value::boolean(true)}},
                                                "   "));
  ASSERT_EQ(s.ui->frontPage(), "fields");
  EXPECT_FALSE(s.ui->fieldsInstr->visible()) << "blank body text hides the instructions";
  ASSERT_EQ(s.ui->fieldsCtrls.size(), 4u);
  EXPECT_EQ(s.ui->fieldsCtrls[1].input->text(), "-7");
  EXPECT_EQ(s.ui->fieldsCtrls[2].input->text(), "1e+06");
  EXPECT_TRUE(s.ui->fieldsCtrls[3].check->checked());

  s.ui->fieldsCtrls[1].input->setText("4_2");
  s.ui->fieldsCtrls[2].input->setText("zz");
  // A failed accept leaves the page open and the dialog unanswered, so the values can be corrected
  // and accepted again. Rows n and f are both bad here; f is reported only after n has been
  // mended.
  s.ui->acceptFields();
  EXPECT_EQ(s.ui->fieldsError->text(), "n: not an integer") << "only the first failing field";
  EXPECT_EQ(s.ui->app.focused(), s.ui->fieldsCtrls[1].input.get());
  s.ui->fieldsCtrls[1].input->setText(" 42 ");
  s.ui->acceptFields();
  EXPECT_EQ(s.ui->fieldsError->text(), "f: not a float");
  s.ui->fieldsCtrls[2].input->setText("0.5");
  s.ui->fieldsOk->press();

  // Keeps the response in a variable because out below is a plain pointer into its Result and is
  // valid only while the response lives.
  UiResponsePtr r = reply.get();
  ASSERT_EQ(choiceFromResponse(r.get()), 1);
  const DynamicObject* out = r->Result->Get("fields").objectAs<DynamicObject>();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out->Get("name").asString()), " x ") << "String fields keep their blanks";
  EXPECT_EQ(out->Get("n").asInt(), 42);
  EXPECT_EQ(out->Get("f").asFloat(), 0.5);
  EXPECT_TRUE(out->Get("on").asBool());
  EXPECT_EQ(s.ui->frontPage(), "main");
}

// The second raise also shows that a cancelled dialog leaves the channel free for the next one.
TEST(FieldsPage, BreakKeyAndEscCancel) {
  PagesScreen s;
  auto a = s.raise(UiCmdFields, fieldParams({{"n", Value::integer(1)}}, "Say"));
  EXPECT_TRUE(s.ui->fieldsInstr->visible());
  s.key(KeyEvent::ctrl('b'));
  EXPECT_EQ(choiceOf(a), 0);
  EXPECT_EQ(s.ui->frontPage(), "main");
  auto b = s.raise(UiCmdFields, fieldParams({{"n", Value::integer(1)}}));
  s.key(KeyEvent::of(Key::Esc));
  EXPECT_EQ(choiceOf(b), 0);
}

// pending means that the list is open without a highlight. The first Down opens it, the second
// clears pending and stays on entry 0, and the third moves to entry 1, which is the separator.
TEST(MenuBar, OpeningShowsNoHighlightUntilUpDownOrEnter) {
  PagesScreen s;
  auto file = s.ui->menus.at(0);
  s.ui->app.setFocus(file.get());
  s.key(KeyEvent::of(Key::Down));
  ASSERT_TRUE(file->isOpen());
  EXPECT_TRUE(file->pending);
  s.key(KeyEvent::of(Key::Down));
  EXPECT_FALSE(file->pending);
  EXPECT_EQ(file->listCurrent(), 0) << "the first Down only shows the highlight";
  s.key(KeyEvent::of(Key::Down));
  EXPECT_EQ(file->listCurrent(), 1);
  s.key(KeyEvent::of(Key::Enter));  // the separator: nothing happens
  EXPECT_FALSE(file->isOpen());
  EXPECT_EQ(file->currentOption(), -1) << "the title shows again";
  EXPECT_EQ(s.ui->frontPage(), "main");
  EXPECT_NE(s.backend.text().find("File"), std::string::npos);
}

// The entry of the view being shown is turned into a separator, so it cannot be chosen again. The
// items are built anew at each call and have to be fetched again after the view changes.
TEST(MenuBar, ViewEntriesFollowTheShownView) {
  PagesScreen s;
  ASSERT_TRUE(s.ui->viewDD);
  EXPECT_EQ(s.ui->viewDD->optionText(0), "Prompt/History");
  std::vector<MenuItem> items = s.ui->viewMenuItems();
  EXPECT_TRUE(items[0].separator);
  EXPECT_FALSE(items[1].separator);
  s.ui->setChromeView(ViewStreams);
  items = s.ui->viewMenuItems();
  EXPECT_FALSE(items[0].separator);
  EXPECT_TRUE(items[1].separator);
}

// About and the file browser exclude each other in both directions: whichever page is open stays
// in front, and the request for the other has no effect.
TEST(AboutPage, ShowsTheVersionAndIsRefusedOverOtherPages) {
  PagesScreen s;
  s.ui->showAbout();
  s.ui->app.draw();
  ASSERT_EQ(s.ui->frontPage(), "about");
  EXPECT_NE(s.backend.text().find("Wexel version: 0.0.10"), std::string::npos);
  // The notice (what BUSY means for the keys) is drawn to its last word:
  // the box is fixed, and a longer text would be cut off unseen.
  EXPECT_NE(s.backend.text().find("^C copies."), std::string::npos) << s.backend.text();
  s.key(KeyEvent::ctrl('l'));
  EXPECT_EQ(s.ui->frontPage(), "about") << "Load is refused over About";
  s.key(KeyEvent::of(Key::Esc));
  EXPECT_EQ(s.ui->frontPage(), "main");
  EXPECT_EQ(s.ui->app.focused(), s.ui->prompt.get());
  s.key(KeyEvent::ctrl('l'));
  ASSERT_EQ(s.ui->frontPage(), "browse");
  s.ui->showAbout();
  EXPECT_EQ(s.ui->frontPage(), "browse");
  s.key(KeyEvent::of(Key::Esc));
  EXPECT_EQ(s.ui->frontPage(), "main");
}

// ---------------------------------------------------------------- browser

struct BrowseDir {
  std::string root = test::makeTempDir("browse");
  BrowseDir() {
    // The names mix upper and lower case, a foreign extension and a leading dot, to exercise the
    // sorting, the extension filter and the omission of hidden files.
    for (const char* f : {"b.wxl", "A.WXLM", "c.txt", ".hidden", "p.WxLp"}) std::ofstream(root + "/" + f) << "\n";
    std::filesystem::create_directory(root + "/sub");
    std::filesystem::create_directory(root + "/Zed");
  }
  ~BrowseDir() { std::filesystem::remove_all(root); }
};

std::vector<std::string> itemsOf(const tk::List& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.itemCount(); ++i) out.push_back(l.itemText(i));
  return out;
}

// Sorting goes by character code, so "Zed" comes before "sub". ListDir drops the trailing slash
// and the hidden file but keeps c.txt; it is the browser that filters by extension, ignoring case.
TEST(Browser, FoldersFirstLanguageFilesAndAllFiles) {
  BrowseDir d;
  DirListing l = ListDir(d.root + "/");
  EXPECT_EQ(l.DirPath, d.root);
  EXPECT_EQ(l.Folders, (std::vector<std::string>{"Zed", "sub"}));
  EXPECT_EQ(l.Files, (std::vector<std::string>{"A.WXLM", "b.wxl", "c.txt", "p.WxLp"}));

  Browser b(d.root, "", "", "", nullptr, nullptr);
  EXPECT_EQ(itemsOf(*b.folders), (std::vector<std::string>{"..", "Zed/", "sub/"}));
  EXPECT_EQ(itemsOf(*b.files), (std::vector<std::string>{"A.WXLM", "b.wxl", "p.WxLp"}));
  b.wexelOnly = false;
  // Changing wexelOnly alone does not touch the lists; they are filled again by reload, which now
  // adds c.txt.
  b.reload();
  EXPECT_EQ(itemsOf(*b.files).size(), 4u);

  std::string opened;
  b.OnOpenFile = [&](const std::string& p) { opened = p; };
  // Row 0 is "..", so "sub/" is row 2. That folder is empty, which is why opening the selection
  // only sets the status text.
  b.activateFolder(2, "sub/");
  EXPECT_EQ(b.dir, d.root + "/sub");
  b.openSelected();
  EXPECT_EQ(b.status->text(), "[yellow]No file selected[-]");
  b.goUp();
  EXPECT_EQ(b.dir, d.root);
  b.files->setCurrentItem(1);
  b.openSelected();
  EXPECT_EQ(opened, d.root + "/b.wxl");
}

// "/" is its own parent, so going up cannot rely on ParentDir here. The browser goes to the drive
// list instead, which it marks with an empty dir.
TEST(Browser, RootsLeadToTheDriveList) {
  Browser b("/", "", "", "", nullptr, nullptr);
  EXPECT_TRUE(IsFSRoot("/"));
  EXPECT_EQ(ParentDir("/"), "/");
  EXPECT_EQ(b.folders->itemText(0), "..");
  b.activateFolder(0, "..");
  EXPECT_EQ(b.dir, "");
  EXPECT_EQ(b.status->text(), "Select a drive");
  EXPECT_EQ(b.pathField->text(), "");
  ASSERT_GT(b.folders->itemCount(), 0);
  b.activateFolder(0, b.folders->itemText(0));
  EXPECT_EQ(b.dir, "/");
}

// Surrounding blanks, a newline and one pair of single or double quotes are removed. A path to a
// file opens the folder that holds it and selects the file there.
TEST(Browser, TypedPaths) {
  BrowseDir d;
  Browser b(d.root + "/sub", "", "", "", nullptr, nullptr);
  for (const std::string& typed : {d.root + "/b.wxl", "\"" + d.root + "/b.wxl\"", " '" + d.root + "/b.wxl' \n"}) {
    b.pathField->setText(typed);
    b.commitPathField();
    EXPECT_EQ(b.dir, d.root) << typed;
    EXPECT_EQ(b.files->itemText(b.files->currentItem()), "b.wxl") << typed;
  }
  b.pathField->setText("  ");
  b.commitPathField();
  EXPECT_EQ(b.status->text(), "[red]Error:[-] invalid argument");
  b.pathField->setText(d.root + "/missing");
  b.commitPathField();
  // Only the prefix is compared, because the text after it depends on the system's error message.
  EXPECT_EQ(b.status->text().rfind("[red]Error:[-] ", 0), 0u);
  EXPECT_EQ(b.dir, d.root) << "the browser stays where it was";
  EXPECT_EQ(ListDir(d.root + "/missing").Folders.size(), 0u);
  EXPECT_TRUE(ListDir(d.root + "/missing").Err.has_value());
}

TEST(Browser, ShellLoadRefusedWhileBusyAndRejectedPaths) {
  PagesScreen s;
  std::vector<std::string> sent;
  // Stands in for the real send: it records the script, which is the first parameter, and runs
  // nothing.
  s.ui->sendFn = [&](const Value&, std::vector<Value> p) { sent.push_back(std::string(p.at(0).asString())); };
  s.ui->setBusy(true);
  s.key(KeyEvent::ctrl('l'));
  EXPECT_EQ(s.ui->frontPage(), "main") << "Load is refused while busy";
  s.ui->setBusy(false);
  s.ui->showBrowseLoad();
  // A path that cannot be wrapped still closes the browser, but the error goes to the Response
  // pane and nothing is sent.
  s.ui->loadChosenPath("/tmp/a`b.wxl");
  EXPECT_EQ(s.ui->frontPage(), "main");
  EXPECT_EQ(s.ui->responseWriter.ToString(), "Error: path contains backtick; cannot wrap in Wexel raw string\n");
  EXPECT_TRUE(sent.empty());
  s.ui->showBrowseLoad();
  s.ui->loadChosenPath("/tmp/demo.wxlp");
  EXPECT_EQ(sent, std::vector<std::string>{"`/tmp/demo.wxlp` loadProject"});
  EXPECT_EQ(s.ui->lastChooserPath, "/tmp/demo.wxlp");
  // The stub never finishes a run, so a busy state begun by the load has to be cleared here;
  // otherwise the next Load would be refused.
  s.ui->setBusy(false);
  s.ui->showBrowseLoad();
  EXPECT_EQ(s.ui->browser->dir, "/tmp") << "the next Load starts in the last file's directory";
}

}  // namespace
}  // namespace wexel::tui

namespace wexel::tui {
namespace {

// The Edit commands over a clipboard kept in a file by plain commands.
struct ClipScreen : PagesScreen {
  std::string dir = test::makeTempDir("clip");
  ClipScreen() {
    std::string file = dir + "/clip";
    // The first command stores what it reads from its standard input, the second prints it back.
    // The tests thus neither need nor change the desktop's clipboard.
    ui->clipboard.useCommands({"sh", "-c", "cat > '" + file + "'"}, {"cat", file});
    ui->clipboardOK = true;
  }
  ~ClipScreen() { std::filesystem::remove_all(dir); }
  std::string clip() { return ui->clipboard.read(); }
};

// The steps build on each other through the clipboard: it holds "pane" after the copy and "a"
// after the cut in the prompt, and that "a" is what the dialog's field receives later.
TEST(EditCommands, CopyCutAndPasteFollowTheTarget) {
  ClipScreen s;
  s.ui->appendResponse("pane text\n");
  s.ui->app.setFocus(s.ui->response.get());
  s.ui->response->select(0, 4);
  s.ui->editCut();
  EXPECT_EQ(s.ui->response->text(), "pane text\n") << "Cut never changes an output pane";
  s.ui->editCopy();
  EXPECT_EQ(s.clip(), "pane");
  s.ui->editPaste();
  EXPECT_EQ(s.ui->response->text(), "pane text\n") << "nor does Paste";

  s.ui->app.setFocus(s.ui->prompt.get());
  s.type("ab");
  // Moves the cursor between a and b, so the paste gives "apaneb" and not "abpane".
  s.key(KeyEvent::of(Key::Left));
  s.ui->editPaste();
  EXPECT_EQ(s.ui->prompt->text(), "apaneb") << "inserted at the cursor";
  s.ui->prompt->select(0, 1);
  s.ui->editCut();
  EXPECT_EQ(s.ui->prompt->text(), "paneb");
  EXPECT_EQ(s.clip(), "a");
  s.ui->setBusy(true);
  s.ui->editPaste();
  EXPECT_EQ(s.ui->prompt->text(), "paneb") << "refused while busy";
  s.ui->setBusy(false);

  // Opening the page makes its first input the edit target without a key being pressed.
  auto reply = s.raise(UiCmdFields, fieldParams({{"name", Value::string("x")}}));
  EXPECT_EQ(s.ui->editTarget, s.ui->fieldsCtrls[0].input.get());
  s.ui->editPaste();
  EXPECT_EQ(s.ui->fieldsCtrls[0].input->text(), "xa") << "appended to an input field";
  s.key(KeyEvent::ctrl('c'));
  EXPECT_EQ(s.clip(), "xa") << "Ctrl+C copies the whole field";
  s.key(KeyEvent::of(Key::Esc));
  EXPECT_EQ(choiceOf(reply), 0);
}

}  // namespace
}  // namespace wexel::tui

namespace wexel::tui {
namespace {

// A click is a press and a release on the same cell. The draw afterwards lets later searches of
// the screen see what the click changed.
void clickAt(PagesScreen& s, int x, int y) {
  for (tk::MouseAction a : {tk::MouseAction::Press, tk::MouseAction::Release})
    s.ui->app.dispatch(tk::MouseEvent{x, y, tk::MouseButton::Left, a, tk::ModNone});
  s.ui->app.draw();
}

TEST(Browser, OneClickOpensAFolderOneSelectsAFileTwoLoadIt) {
  BrowseDir d;
  PagesScreen s;
  std::vector<std::string> sent;
  s.ui->sendFn = [&](const Value&, std::vector<Value> p) { sent.push_back(std::string(p.at(0).asString())); };
  s.ui->showBrowseLoad();
  Browser* b = s.ui->browser.get();
  // Points the open browser at the test's folder; the draw that follows is needed because rowOf
  // searches the drawn screen, not the lists.
  b->dir = d.root;
  b->reload();
  s.ui->app.draw();

  // Gives the column and row of the first match from the top, or -1, -1 when the text is not on
  // the screen; the callers check the row before they click.
  auto rowOf = [&](const std::string& text) {
    for (int y = 0; y < s.backend.height(); ++y)
      if (int x = s.backend.find(y, text); x >= 0) return std::make_pair(x, y);
    return std::make_pair(-1, -1);
  };
  auto [fx, fy] = rowOf("b.wxl");
  ASSERT_GE(fy, 0);
  clickAt(s, fx, fy);
  EXPECT_EQ(b->files->itemText(b->files->currentItem()), "b.wxl");
  EXPECT_TRUE(sent.empty()) << "one click on a file only selects it";
  clickAt(s, fx, fy);  // the second click makes a double click
  EXPECT_EQ(sent, std::vector<std::string>{"`" + d.root + "/b.wxl` compileFromFile"});
  EXPECT_EQ(s.ui->frontPage(), "main");

  s.ui->setBusy(false);
  s.ui->showBrowseLoad();
  // Fetched again because the pointer belongs to the browser of the earlier Load, which this one
  // may have replaced.
  b = s.ui->browser.get();
  EXPECT_EQ(b->dir, d.root) << "Load starts where the last file was";
  s.ui->app.draw();
  auto [sx, sy] = rowOf("sub/");
  ASSERT_GE(sy, 0);
  clickAt(s, sx, sy);
  EXPECT_EQ(b->dir, d.root + "/sub") << "one click opens a folder";
}

}  // namespace
}  // namespace wexel::tui

namespace wexel::tui {
namespace {

// Both texts are written while the stream panes are not shown. Enter opens the menu without a
// highlight, the first Down shows it on entry 0, the second moves it to entry 1, and Enter chooses
// that view.
TEST(MenuBar, ChoosingStdoutStderrShowsWhatWasWrittenMeanwhile) {
  PagesScreen s;
  s.ui->replayStdout("5");
  s.ui->stderrLog.WriteString("to-err");
  auto view = s.ui->viewDD;
  s.ui->app.setFocus(view.get());
  s.key(KeyEvent::of(Key::Enter));
  s.key(KeyEvent::of(Key::Down));
  s.key(KeyEvent::of(Key::Down));
  s.ui->app.dispatch(KeyEvent::of(Key::Enter));
  EXPECT_EQ(s.ui->chromeView.load(), int(ViewStreams));
  // The switch draws at once to size the panes; the screen is drawn again
  // after the event, with the panes' new text.
  s.ui->app.runPendingUpdates();
  s.ui->app.draw();
  // The pane's border is part of the searched text, so a 5 elsewhere on the screen does not count
  // and the output has to start at the pane's left edge.
  EXPECT_NE(s.backend.text().find("║5"), std::string::npos) << s.backend.text();
  EXPECT_NE(s.backend.text().find("║to-err"), std::string::npos);
}

}  // namespace
}  // namespace wexel::tui
