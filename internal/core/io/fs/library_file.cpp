#include "internal/core/io/fs/library_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/core/io/stream/platform_io.h"
#include "internal/core/value/c_text.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

Error notRegular(std::string_view option, const std::string& path) {
  return errorf("%s %s: not a regular file", option, path);
}

// What the entry is, when it is not a regular file: a folder gets the
// platform's own word for it, as a reader's failed read would.
Status regularOrError(const struct stat& st, std::string_view option, const std::string& path) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return pathError(option, path, EISDIR);
  return notRegular(option, path);
}

}  // namespace

Status checkFileForLibrary(const std::string& path, std::string_view option) {
  if (Status ok = checkCText(option, path); !ok) return ok;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pathError(option, path, errno);
  if (Status ok = regularOrError(st, option, path); !ok) return ok;
  // Whether it opens for reading is asked of the open itself (the owner,
  // the mode bits, an access list, the rights of the process all count).
  // The entry may have been replaced by a pipe since it was looked at: the
  // open does not wait for a writer, and what it opened is looked at again.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError(option, path, errno);
  Status verdict;
  if (::fstat(fd, &st) != 0) {
    verdict = pathError(option, path, errno);
  } else {
    verdict = regularOrError(st, option, path);
  }
  ::close(fd);
  return verdict;
}

namespace {

// OpenSSL's hashed name: 8 lower-case hex digits, a dot, an optional 'r',
// then a decimal number.
bool hashedName(const char* name) {
  int i = 0;
  for (; i < 8; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  if (name[i++] != '.') return false;
  if (name[i] == 'r') ++i;
  if (name[i] < '0' || name[i] > '9') return false;
  while (name[i] >= '0' && name[i] <= '9') ++i;
  return name[i] == '\0';
}

}  // namespace

Status checkHashedFolderForLibrary(const std::string& dir, std::string_view option) {
  if (Status ok = checkCText(option, dir); !ok) return ok;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  DIR* d = ::opendir(dir.c_str());
  if (!d) return pathError(option, dir, errno);
  Status verdict;
  while (verdict) {
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) verdict = pathError(option, dir, errno);
      break;
    }
    if (hashedName(e->d_name)) verdict = checkFileForLibrary(dir + "/" + e->d_name, option);
  }
  ::closedir(d);
  return verdict;
}

}  // namespace wexel
