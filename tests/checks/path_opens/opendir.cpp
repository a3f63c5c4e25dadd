// A listing opens the folder named.
#include <dirent.h>
int countEntries(const std::string& path) {
  DIR* d = opendir(path.c_str());
  int n = 0;
  while (d && readdir(d)) ++n;
  if (d) closedir(d);
  return n;
}
