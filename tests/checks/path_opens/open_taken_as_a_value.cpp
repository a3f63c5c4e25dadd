// The C library's open taken as a value, to be called later.
using OpenFn = int (*)(const char*, int, ...);
OpenFn opener() { return &::open; }
