// std::filesystem's listing opens the folder named.
size_t countEntries(const std::string& path) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(path)) n += e.is_regular_file();
  return n;
}
