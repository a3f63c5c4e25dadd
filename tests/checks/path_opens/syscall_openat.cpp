// The open system call made by number.
#include <sys/syscall.h>
int openRaw(const std::string& path) { return int(syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY)); }
