#include "internal/core/io/fs/open_path.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "internal/core/value/break_scope.h"
#include "internal/core/value/c_text.h"

namespace wexel {

Error errnoError(int e) {
  char buf[256];
  // GNU strerror_r returns the text, in buf or static storage.
  const char* s = strerror_r(e, buf, sizeof buf);
  return Error(s ? std::string(s) : "errno " + std::to_string(e));
}

Error pathError(std::string_view op, std::string_view name, int e) {
  Error cause = errnoError(e);
  std::string msg(op);
  msg += ' ';
  msg += name;
  msg += ": ";
  msg += cause.message();
  return Error(std::move(msg), cause);
}

namespace {

int flagsOf(PathAccess access) noexcept {
  switch (access) {
    case PathAccess::Read: return O_RDONLY;
    case PathAccess::Append: return O_WRONLY | O_CREAT | O_APPEND;
    case PathAccess::Truncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case PathAccess::CreateNew: return O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

bool isPipe(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

Error notRegular(const std::string& path) {
  Error cause("not a regular file");
  return Error("open " + path + ": " + cause.message(), cause);
}

}  // namespace

Result<OpenedPath> openPath(const std::string& path, PathAccess access, OtherFiles other, PathErrorWording wording,
                            int perm) {
  if (Status ok = checkCText("open", path); !ok) return ok.error();
  // Never waiting in the open: a named pipe would wait there for its other
  // end. On a regular file or a folder the flag changes nothing and is
  // dropped below.
  const int flags = flagsOf(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), flags, perm);
    if (fd >= 0) break;
    const int e = errno;
    if (e == EINTR) continue;
    // A pipe opened for writing that nobody reads yet. (A socket or a
    // device without its driver say ENXIO too: those fail as they are.)
    if (e == ENXIO && access != PathAccess::Read && isPipe(path)) {
      if (other == OtherFiles::Refuse) return notRegular(path);
      const auto next = std::chrono::steady_clock::now() + BreakScope::kPoll;
      if (waitForDescriptor(-1, 0, next) == FdWait::Broken) return wording("open", path, EINTR);
      continue;
    }
    return wording("open", path, e);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return wording("open", path, e);
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    // Their reads and writes never wait: the descriptor is as a plain
    // open makes it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return OpenedPath{fd, false};
  }
  if (other == OtherFiles::Refuse) {
    ::close(fd);
    return notRegular(path);
  }
  return OpenedPath{fd, true};
}

Status checkPathForLibrary(const std::string& path) {
  if (path.empty()) return {};
  if (Status ok = checkCText("open", path); !ok) return ok;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  return notRegular(path);
}

}  // namespace wexel
