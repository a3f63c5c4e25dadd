// For tests of what a file's mode bits refuse: the tests often run as root,
// whom no mode bit refuses.
#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

namespace wexel::test {

// While it lives, this thread's file accesses are checked as those of the
// unprivileged user "nobody" (user and group 65534) when the process runs
// as root; any other user is left as it is, the mode bits refusing it
// already. Only the file system's view of the thread changes (its file
// user and group, which take root's powers over files with them), and it
// changes back at the end.
class FilesAsNobody {
 public:
  FilesAsNobody() noexcept : root_(::geteuid() == 0) {
    if (!root_) return;
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
  }
  ~FilesAsNobody() {
    if (!root_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  FilesAsNobody(const FilesAsNobody&) = delete;
  FilesAsNobody& operator=(const FilesAsNobody&) = delete;

  // False when the change did not take (a process without the right to
  // make it).
  bool ok() const noexcept { return !root_ || ::setfsuid(uid_t(-1)) == int(kNobody); }

 private:
  static constexpr uid_t kNobody = 65534;
  bool root_;
};

}  // namespace wexel::test
