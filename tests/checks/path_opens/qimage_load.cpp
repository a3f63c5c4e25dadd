// An image's load reads the file named.
bool loadPicture(QImage& image, const QString& where) { return image.load(where); }
