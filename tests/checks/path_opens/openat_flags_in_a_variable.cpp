// openat, returned straight, with the flags in a variable.
int openUnder(int dir, const char* name, int how) { return openat(dir, name, how); }
