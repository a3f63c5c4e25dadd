// A system call whose number the check cannot read.
long callWith(long nr, const std::string& path, long flags) { return ::syscall(nr, path.c_str(), flags); }
