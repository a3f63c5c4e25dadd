// The toolkit's image writer creates the file named.
bool writePicture(const QImage& image, const QString& where) {
  QImageWriter writer(where, "png");
  return writer.write(image);
}
