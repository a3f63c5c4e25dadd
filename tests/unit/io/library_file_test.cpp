// The check made before a library is handed a file by name, which the
// library then opens with a call nothing ends: each kind of entry, with its
// message.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/core/io/fs/library_file.h"
#include "tests/unit/support/other_user.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

std::string verdict(const std::string& path, std::string_view option = "sslrootcert") {
  Status st = checkFileForLibrary(path, option);
  return st.ok() ? "ok" : st.error().message();
}

// A folder anybody may enter, holding a file of each kind.
struct Entries {
  std::string dir = test::makeTempDir("library-file");
  std::string file = dir + "/ca.pem";

  Entries() {
    fs::permissions(dir, fs::perms(0755));
    std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n";
    EXPECT_EQ(::mkfifo((dir + "/pipe").c_str(), 0644), 0);
    fs::create_directory(dir + "/certs");
    fs::create_symlink(file, dir + "/link");
    fs::create_symlink(dir + "/pipe", dir + "/to-pipe");
    fs::create_symlink(dir + "/missing", dir + "/gone");
    std::ofstream(dir + "/locked.pem") << "key\n";
    fs::permissions(dir + "/locked.pem", fs::perms::none);
  }
  ~Entries() { fs::remove_all(dir); }
};

TEST(LibraryFileTest, EachKindOfEntry) {
  Entries e;
  const std::string& d = e.dir;
  // A socket (made with no one listening on it).
  const std::string sock = d + "/sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof a.sun_path);
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  struct Case {
    std::string path, want;
  } cases[] = {
      {e.file, "ok"},
      {d + "/link", "ok"},  // a link is followed, as the library follows it
      {d + "/missing", "sslrootcert " + d + "/missing: No such file or directory"},
      {d + "/gone", "sslrootcert " + d + "/gone: No such file or directory"},
      {d + "/ca.pem/x", "sslrootcert " + d + "/ca.pem/x: Not a directory"},
      {d + "/certs", "sslrootcert " + d + "/certs: Is a directory"},
      // Told without waiting for a writer, or for anything.
      {d + "/pipe", "sslrootcert " + d + "/pipe: not a regular file"},
      {d + "/to-pipe", "sslrootcert " + d + "/to-pipe: not a regular file"},
      {sock, "sslrootcert " + sock + ": not a regular file"},
      {"/dev/null", "sslrootcert /dev/null: not a regular file"},
      {std::string("ca.pem\0x", 8), "sslrootcert \"ca.pem\\x00x\": contains a NUL byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.path), c.want) << c.path;

  // A relative path is taken from the working directory, as the library
  // takes it, and is named as it was given.
  const fs::path old = fs::current_path();
  fs::current_path(d);
  EXPECT_EQ(verdict("ca.pem", "sslcert"), "ok");
  EXPECT_EQ(verdict("pipe", "sslcert"), "sslcert pipe: not a regular file");
  fs::current_path(old);
}

// A file whose mode lets nobody read it, looked at by a user other than
// root (whom no mode bit refuses).
TEST(LibraryFileTest, AFileItsModeRefuses) {
  Entries e;
  const std::string path = e.dir + "/locked.pem";
  test::FilesAsNobody nobody;
  ASSERT_TRUE(nobody.ok());
  EXPECT_EQ(verdict(path, "sslkey"), "sslkey " + path + ": Permission denied");
}

}  // namespace
}  // namespace wexel
