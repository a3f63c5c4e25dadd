// A pixmap made from a path reads the file.
QPixmap iconPixmap(const QString& iconPath) {
  QPixmap pm(iconPath);
  return pm;
}
