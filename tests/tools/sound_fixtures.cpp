// sound-fixtures DIR: writes the 440 Hz tone files the sound tests play.
#include <cstdio>

#include "tests/unit/support/sound_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sound-fixtures DIR\n");
    return 2;
  }
  if (!wexel::test::writeToneFixtures(argv[1])) {
    std::fprintf(stderr, "sound-fixtures: cannot write the fixtures: %s\n", sf_strerror(nullptr));
    return 1;
  }
  return 0;
}
