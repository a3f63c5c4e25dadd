// An image's save writes the file named.
bool savePicture(const QImage* image, const QString& where) { return image->save(where, "PNG"); }
