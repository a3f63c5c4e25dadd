// Registration of the file-system language types: File, Dir, FileInfo and
// Path, in that order.
#pragma once

namespace wexel {

void registerFileSystemTypes();

}  // namespace wexel
