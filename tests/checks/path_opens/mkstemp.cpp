// A temporary file made from a name a script gave.
int scratchBeside(const std::string& path) {
  std::string name = path + ".XXXXXX";
  return mkstemp(name.data());
}
