// The toolkit's image reader opens the file named.
QImage readPicture(const QString& where) {
  QImageReader reader(where);
  return reader.read();
}
