// An image made from a file name reads the file.
QImage loadPicture(const std::string& path) { return QImage(QString::fromStdString(path)); }
