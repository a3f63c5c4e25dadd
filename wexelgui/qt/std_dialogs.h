// The toolkit's standard dialogs over a window, each modal (modal.h): an
// information box, a yes/no confirmation, a colour picker and the file
// dialogs (open a file, save a file, choose a folder).
//
// Each call takes the process's modal guard, builds and shows its dialog on
// the GUI thread while the caller waits, blocks the calling thread until
// the dialog answers and takes it down. Call them from any thread but the
// GUI thread. The outcome's error is the modal failure ("modal: already
// open", "lumo: GUI loop not running"); otherwise its result is the answer.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "wexelgui/qt/modal.h"

namespace wexel::lumo {

class Window;

// Answers 1 however the box is closed.
ModalOutcome showInformation(const std::shared_ptr<Window>& parent, const std::string& title,
                             const std::string& message);

// Yes (Return, the default) answers 1; No (Escape) or any other close, 0.
ModalOutcome showConfirmation(const std::shared_ptr<Window>& parent, const std::string& title,
                              const std::string& message);

// A colour as straight (not premultiplied) 8-bit channels.
struct StraightRgba {
  int r = 0, g = 0, b = 0, a = 0;
};

// The picker with its alpha channel, the message above it: a colour chosen
// answers 1 with a StraightRgba; anything else 0. Its tear-down is queued,
// not waited for.
ModalOutcome showColorPicker(const std::shared_ptr<Window>& parent, const std::string& title,
                             const std::string& message);

// An existing file, or a folder: answers 1 with the chosen path (a
// std::string); cancelled, 0 with the empty path.
ModalOutcome showOpenFile(const std::shared_ptr<Window>& parent);
ModalOutcome showOpenFolder(const std::shared_ptr<Window>& parent);

// What a save dialog answers: the chosen path and the file the opener
// opened there.
struct SavedFile {
  std::string path;
  std::any file;
};
// Opens the chosen file for writing, on the GUI thread; none when it cannot
// be opened. Must not throw.
using FileOpener = std::function<std::any(const std::string& path)>;

// A name to save under. The dialog asks before it accepts an existing file,
// so `open` (which may empty it) runs only for a name the user confirmed:
// answers 1 with a SavedFile; cancelled, or the file not opened, 0.
ModalOutcome showSaveFile(const std::shared_ptr<Window>& parent, FileOpener open);

}  // namespace wexel::lumo
