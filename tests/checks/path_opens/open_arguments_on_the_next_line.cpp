// The C library's open with its arguments laid out over two lines.
int openWith(const std::string& path, int flags) {
  int fd = open(
      path.c_str(), flags);
  return fd;
}
