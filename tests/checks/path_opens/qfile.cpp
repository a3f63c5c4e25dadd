// The toolkit's file class opens whatever it is given.
bool readAll(const std::string& path, QByteArray& out) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return false;
  out = f.readAll();
  return true;
}
