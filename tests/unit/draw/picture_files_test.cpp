// Pictures saved to and loaded from files by name: a save into a named pipe
// waits for its reader and hands it every byte, or ends on the break, and is
// never reported done with its bytes left in a pipe nobody reads; a load or
// save that fails names the member the script called and the file.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/draw/color.h"
#include "internal/core/draw/image.h"
#include "internal/core/draw/mat2c.h"
#include "internal/core/draw/pixmap.h"
#include "internal/core/draw/raster_image.h"
#include "internal/core/value/break_scope.h"
#include "tests/unit/support/script_fixture.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

class PictureFilesTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = test::makeTempDir("wexel-picture-files"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string fifo(const std::string& name) const {
    const std::string p = path(name);
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
  }

  std::string dir_;
};

// Each kind of picture a saver takes: a pixmap's raster, a colour matrix,
// and a decoded file. Each 2 x 3 with one opaque red pixel.
struct PictureKind {
  const char* name;
  std::shared_ptr<const RasterImage> pic;
};

std::vector<PictureKind> pictureKinds() {
  const Color red = NewColor(255, 0, 0, 255);
  Ref<Pixmap> px = NewPixmap(2, 3);
  px->Put(1, 2, red);
  Ref<Mat2C> m = NewMat2C(2, 3);
  m->data[0] = red;
  Result<std::vector<uint8_t>> png = encodePng(*px->Raster());
  EXPECT_TRUE(png.ok());
  Result<std::unique_ptr<DecodedImage>> decoded = decodeImage(png.value().data(), png.value().size());
  EXPECT_TRUE(decoded.ok());
  return {{"Pixmap", px->Raster()},
          {"Mat2c", mat2cPicture(m)},
          {"Image", std::shared_ptr<const RasterImage>(std::move(decoded).value())}};
}

// Each file saver beside the encoder whose bytes it must write.
struct Saver {
  const char* name;
  std::function<Status(const RasterImage&, const std::string&)> save;
  std::function<Result<std::vector<uint8_t>>(const RasterImage&)> encode;
};

const std::vector<Saver>& savers() {
  static const std::vector<Saver> rows = {
      {"png", [](const RasterImage& p, const std::string& f) { return savePngToFile(p, f); },
       [](const RasterImage& p) { return encodePng(p); }},
      {"jpeg", [](const RasterImage& p, const std::string& f) { return saveJpegToFile(p, f, 90); },
       [](const RasterImage& p) { return encodeJpeg(p, 90); }},
      {"gif", [](const RasterImage& p, const std::string& f) { return saveGifToFile(p, f); },
       [](const RasterImage& p) { return encodeGif(p); }},
  };
  return rows;
}

// A pipe nobody reads: every save of every kind waits for a reader, as a
// blocking open would, and a break ends the wait with the save failed.
TEST_F(PictureFilesTest, ASaveIntoAPipeNobodyReadsWaitsUntilTheBreak) {
  const std::string p = fifo("none.fifo");
  for (const PictureKind& kind : pictureKinds()) {
    for (const Saver& s : savers()) {
      SCOPED_TRACE(std::string(kind.name) + " as " + s.name);
      int asked = 0;
      BreakScope scope([&asked] { return ++asked >= 3; });  // the third look sees the break
      Status st = s.save(*kind.pic, p);
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), "open " + p + ": Interrupted system call");
      EXPECT_GE(asked, 3);
    }
  }
}

// A pipe with a reader, who comes only after the save has begun to wait:
// the reader gets the whole encoding, byte for byte.
TEST_F(PictureFilesTest, ASaveIntoAPipeWithAReaderArrivesWhole) {
  const std::string p = fifo("read.fifo");
  const auto began = std::chrono::steady_clock::now();
  BreakScope bound([began] { return std::chrono::steady_clock::now() - began > std::chrono::seconds(60); });
  for (const PictureKind& kind : pictureKinds()) {
    for (const Saver& s : savers()) {
      SCOPED_TRACE(std::string(kind.name) + " as " + s.name);
      std::string got;
      std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Not waiting in the open or a read, so that a save that never
        // comes fails the test instead of hanging it.
        const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buf[4096];
        while (std::chrono::steady_clock::now() < giveUp) {
          const ssize_t n = ::read(fd, buf, sizeof buf);
          if (n > 0) {
            got.append(buf, size_t(n));
            continue;
          }
          if (n == 0 && !got.empty()) break;  // the writer has closed
          if (n < 0 && errno != EAGAIN) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
      });
      Status st = s.save(*kind.pic, p);
      reader.join();
      ASSERT_TRUE(st.ok()) << st.error().message();
      Result<std::vector<uint8_t>> want = s.encode(*kind.pic);
      ASSERT_TRUE(want.ok());
      EXPECT_EQ(got, std::string(want.value().begin(), want.value().end()));
    }
  }
}

// Every load and save that fails says which member failed and on which
// file: a missing file or folder, a folder, a file of no known format, a
// picture the encoder refuses.
TEST_F(PictureFilesTest, FailuresNameTheMemberAndTheFile) {
  fs::create_directory(path("folder"));
  { std::ofstream(path("junk.png")) << "not a picture"; }
  {
    Result<std::vector<uint8_t>> png = encodePng(*NewPixmap(2, 3)->Raster());
    ASSERT_TRUE(png.ok());
    std::ofstream(path("ok.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.value().data()), std::streamsize(png.value().size()));
  }
  const std::string none = path("none.png"), folder = path("folder"), junk = path("junk.png");
  const std::string nodir = path("nodir/x.png");
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  struct Case {
    std::string text, want;
  };
  std::vector<Case> cases;
  // Loads throw; the catch leaves the text.
  for (const char* loader : {"Image.newFromFile", "Mat2c.newFromFile"}) {
    const std::string w = std::string(loader);
    for (const auto& [file, why] : std::vector<std::pair<std::string, std::string>>{
             {none, "open " + none + ": No such file or directory"},
             {folder, "read " + folder + ": Is a directory"},
             {junk, "decode " + junk + ": image: unknown format"},
         }) {
      cases.push_back({": t try " + q(file) + " " + w + "^ catch $ /try ; t", w + ": " + why});
    }
  }
  // Saves fail the run; each receiver names itself.
  const std::pair<const char*, std::string> receivers[] = {
      {"Pixmap", "2 3 Pixmap.new^"},
      {"Mat2c", "2 3 Mat2c.new^"},
      {"Image", q(path("ok.png")) + " Image.newFromFile^"},
  };
  const std::pair<const char*, const char*> fileSavers[] = {
      {"savePngToFile", ""}, {"saveJpegToFile", " 90"}, {"saveGifToFile", ""}};
  for (const auto& [type, make] : receivers) {
    for (const auto& [member, quality] : fileSavers) {
      const std::string w = std::string(type) + "." + member;
      cases.push_back({make + " const: p " + q(nodir) + quality + " p." + member + "^",
                       "ERROR: " + w + ": open " + nodir + ": No such file or directory"});
      cases.push_back({make + " const: p " + q(folder) + quality + " p." + member + "^",
                       "ERROR: " + w + ": open " + folder + ": Is a directory"});
    }
  }
  // A picture with no pixels: every encoder refuses it, to a file or a stream.
  const std::string empty = path("empty.png");
  cases.push_back({"0 0 Pixmap.new^ const: p " + q(empty) + " p.savePngToFile^",
                   "ERROR: Pixmap.savePngToFile: encode " + empty + ": png: invalid format: image is empty"});
  cases.push_back({"0 0 Pixmap.new^ const: p " + q(empty) + " 90 p.saveJpegToFile^",
                   "ERROR: Pixmap.saveJpegToFile: encode " + empty + ": jpeg: image is empty"});
  cases.push_back({"0 0 Pixmap.new^ const: p " + q(empty) + " p.saveGifToFile^",
                   "ERROR: Pixmap.saveGifToFile: encode " + empty + ": gif: image is empty"});
  cases.push_back({"0 0 Pixmap.new^ const: p 0 ByteList.newWithLen^ ByteWriter.newFromBytes^ drop p.savePngToStream^",
                   "ERROR: Pixmap.savePngToStream: png: invalid format: image is empty"});
  for (const Case& c : cases) {
    test::Script run;
    EXPECT_EQ(run(c.text), c.want) << c.text;
  }
  EXPECT_FALSE(fs::exists(empty)) << "a refused picture creates no file";
}

}  // namespace
}  // namespace wexel
