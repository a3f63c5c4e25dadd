// A pixmap's load reads the file named.
bool loadPixmap(QPixmap& pm, const QString& where) { return pm.QPixmap::load(where); }
