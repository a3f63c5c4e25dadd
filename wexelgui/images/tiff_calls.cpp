// libtiff's functions the TIFF decoder calls, opened on the first picture
// that needs them (see internal/core/io/shared_library.h): a desktop
// program that reads no TIFF does not load libtiff and what it pulls in.

#include <tiffio.h>

#include <cstdarg>

#include "internal/core/io/shared_library.h"
#include "wexelgui/images/image_desktop.h"

namespace wexel {
// Constant-initialized, so other static initializers can already use it. decodeTiff calls load()
// first and returns failure() as its error, before it reaches the wrappers below.
constinit SharedLibrary gLibtiff{"libtiff.so.6", "the TIFF library libtiff"};
}  // namespace wexel

// The result is called at once, without a null test, so these wrappers rely on the library having
// been loaded.
#define WEXEL_LIBTIFF(name) WEXEL_LIBRARY_FUNCTION(wexel::gLibtiff, name)
// This lookup can give null, so its two users, TIFFOpenOptionsFree and TIFFClose, test the pointer
// and skip the call when there is none.
#define WEXEL_LIBTIFF_RELEASE(name) WEXEL_LIBRARY_RELEASE(wexel::gLibtiff, name)

extern "C" {

// The definitions from here on carry libtiff's own names and C linkage, so calls written against
// tiffio.h bind to them. A parameter list must match the header's declaration.
TIFFOpenOptions* TIFFOpenOptionsAlloc(void) { return WEXEL_LIBTIFF(TIFFOpenOptionsAlloc)(); }
void TIFFOpenOptionsFree(TIFFOpenOptions* a0) { if (auto f = WEXEL_LIBTIFF_RELEASE(TIFFOpenOptionsFree)) f(a0); }
void TIFFOpenOptionsSetMaxSingleMemAlloc(TIFFOpenOptions* a0, tmsize_t a1) {
  return WEXEL_LIBTIFF(TIFFOpenOptionsSetMaxSingleMemAlloc)(a0, a1);
}
void TIFFOpenOptionsSetErrorHandlerExtR(TIFFOpenOptions* a0, TIFFErrorHandlerExtR a1, void* a2) {
  return WEXEL_LIBTIFF(TIFFOpenOptionsSetErrorHandlerExtR)(a0, a1, a2);
}
void TIFFOpenOptionsSetWarningHandlerExtR(TIFFOpenOptions* a0, TIFFErrorHandlerExtR a1, void* a2) {
  return WEXEL_LIBTIFF(TIFFOpenOptionsSetWarningHandlerExtR)(a0, a1, a2);
}
TIFF* TIFFClientOpenExt(const char* a0, const char* a1, thandle_t a2, TIFFReadWriteProc a3, TIFFReadWriteProc a4,
                        TIFFSeekProc a5, TIFFCloseProc a6, TIFFSizeProc a7, TIFFMapFileProc a8, TIFFUnmapFileProc a9,
                        TIFFOpenOptions* a10) {
  return WEXEL_LIBTIFF(TIFFClientOpenExt)(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
}
void TIFFClose(TIFF* a0) { if (auto f = WEXEL_LIBTIFF_RELEASE(TIFFClose)) f(a0); }
int TIFFVGetField(TIFF* a0, uint32_t a1, va_list a2) { return WEXEL_LIBTIFF(TIFFVGetField)(a0, a1, a2); }
// C cannot pass a variable argument list on to another variadic function, so the arguments are
// gathered in a va_list and go through the TIFFVGetField wrapper above. A call for
// TIFFTAG_EXTRASAMPLES, for example, carries two output pointers, a count and an array.
int TIFFGetField(TIFF* a0, uint32_t a1, ...) {
  va_list ap;
  va_start(ap, a1);
  int r = TIFFVGetField(a0, a1, ap);
  va_end(ap);
  return r;
}
uint32_t TIFFNumberOfStrips(TIFF* a0) { return WEXEL_LIBTIFF(TIFFNumberOfStrips)(a0); }
uint64_t TIFFGetStrileOffset(TIFF* a0, uint32_t a1) { return WEXEL_LIBTIFF(TIFFGetStrileOffset)(a0, a1); }
uint64_t TIFFGetStrileByteCount(TIFF* a0, uint32_t a1) { return WEXEL_LIBTIFF(TIFFGetStrileByteCount)(a0, a1); }
int TIFFIsCODECConfigured(uint16_t a0) { return WEXEL_LIBTIFF(TIFFIsCODECConfigured)(a0); }
// The array bound does not travel with the pointer: the caller must supply 1024 bytes for the
// message, as decodeTiff's emsg does.
int TIFFRGBAImageOK(TIFF* a0, char a1[1024]) { return WEXEL_LIBTIFF(TIFFRGBAImageOK)(a0, a1); }
// a3 must have room for a1 * a2 pixels of 32 bits each.
int TIFFReadRGBAImageOriented(TIFF* a0, uint32_t a1, uint32_t a2, uint32_t* a3, int a4, int a5) {
  return WEXEL_LIBTIFF(TIFFReadRGBAImageOriented)(a0, a1, a2, a3, a4, a5);
}

}  // extern "C"
