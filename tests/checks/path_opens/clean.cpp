// What is no open of a path: members and declarations named open, atomic
// loads in a file that names an image class, images and icons made in
// memory, file information, a system call by a name that opens nothing,
// and opens in comments and texts: open(path, O_RDONLY), fopen(p).
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
struct Pool {
  Result<std::unique_ptr<Conn>> open(const std::string& dsn, const Rights& rights) override;
  Status open(int64_t frames);
};
void use(Pool& pool, QDialog* d, std::atomic<int>& flag, const uchar* bytes, const QSize& size) {
  d->open();
  auto c = pool.open("dsn", Rights{});
  if (flag.load(std::memory_order_acquire) == 1 && flag.load() == 2) return;
  QImage image(bytes, 4, 4, 16, QImage::Format_ARGB32);
  QPixmap pm(size);
  QIcon icon(new GlyphEngine(1));
  QString name = QFileInfo(QString("a/b")).fileName();
  int pidFd = int(::syscall(SYS_pidfd_open, 1, 0));
  const char* text = "open(path, flags) fopen(p) QFile";
  (void)c, (void)image, (void)pm, (void)icon, (void)name, (void)pidFd, (void)text;
}
