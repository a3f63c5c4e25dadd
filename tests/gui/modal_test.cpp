// The modal wait every dialog of scripts stands on: one dialog in the whole
// process, one answer per wait, and no wait left hanging when its dialog
// goes without answering.
#include <gtest/gtest.h>

#include <QDialog>
#include <QWidget>

#include <future>
#include <string>
#include <thread>

#include "tests/gui/shell_harness.h"
#include "wexelgui/qt/modal.h"
#include "wexelgui/qt/widget.h"

using namespace wexel;
using namespace wexel::gui::testing;

namespace {

TEST(ModalWait, OneDialogAtATimeAndTheFirstAnswerWins) {
  std::string err;
  auto first = lumo::ModalWait::begin(&err);
  ASSERT_TRUE(first);
  EXPECT_TRUE(lumo::modalOpen());
  EXPECT_FALSE(lumo::ModalWait::begin(&err));
  EXPECT_EQ(err, "modal: already open");

  first->complete(1, std::string("yes"));
  first->complete(0);  // a dialog's callback running again: ignored
  lumo::ModalResult r = first->wait();
  EXPECT_EQ(r.closerIndex, 1);
  EXPECT_EQ(std::any_cast<std::string>(r.data), "yes");
  EXPECT_FALSE(lumo::modalOpen());

  // A wait never waited on (its dialog could not be built) gives the guard
  // back when it goes.
  { auto unused = lumo::ModalWait::begin(&err); ASSERT_TRUE(unused); }
  EXPECT_FALSE(lumo::modalOpen());
}

// Runs a modal dialog over `parent` on a thread of its own, as a script's
// task would, while this (the GUI) thread turns the loop; `poke` acts on the
// shown dialog through the test hook.
lumo::ModalOutcome runOver(QWidget* parent, std::function<void(QWidget*)> poke) {
  lumo::setOnModalShown(std::move(poke));
  auto done = std::async(std::launch::async, [parent] {
    return lumo::runModal(
        [parent](const std::shared_ptr<lumo::ModalWait>& wait) {
          auto* d = new QDialog(parent);
          QObject::connect(d, &QDialog::accepted, [wait] { wait->complete(1, std::string("ok")); });
          QObject::connect(d, &QDialog::rejected, [wait] { wait->complete(0); });
          lumo::guardModalDialog(d, parent, wait);
          d->open();
          return d;
        },
        nullptr);
  });
  EXPECT_TRUE(waitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  lumo::setOnModalShown(nullptr);
  return done.get();
}

TEST_F(ShellOffscreen, ModalAnswersFromTheDialogAndWhenItGoesWithoutOne) {
  std::string err;
  std::shared_ptr<lumo::Window> win = lumo::Window::make("Parent", &err);
  ASSERT_TRUE(win) << err;
  win->show();
  ASSERT_TRUE(waitFor([&] { return win->qwidget()->isVisible(); }));
  QWidget* parent = win->qwidget();

  lumo::ModalOutcome ok = runOver(parent, [](QWidget* d) { static_cast<QDialog*>(d)->accept(); });
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.result.closerIndex, 1);
  EXPECT_EQ(std::any_cast<std::string>(ok.result.data), "ok");

  // Destroyed without its callback: the task goes on with 0.
  lumo::ModalOutcome gone = runOver(parent, [](QWidget* d) { d->deleteLater(); });
  EXPECT_EQ(gone.result.closerIndex, 0);
  EXPECT_FALSE(gone.result.data.has_value());

  // Its parent window closed under it: 0 as well.
  lumo::ModalOutcome closed = runOver(parent, [parent](QWidget*) { parent->close(); });
  EXPECT_EQ(closed.result.closerIndex, 0);
  EXPECT_FALSE(lumo::modalOpen());

  // The shell's own window is the first window of the program.
  EXPECT_NE(lumo::firstAppWindow(), nullptr);
  EXPECT_NE(lumo::firstAppWindow(), parent);
}

}  // namespace
