// The C library's open with its flags held in a variable.
int openWith(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags);
  return fd;
}
