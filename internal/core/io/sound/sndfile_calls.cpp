// libsndfile's functions the decoder calls, opened on the first decode (see
// shared_library.h).

#include <sndfile.h>

#include "internal/core/io/optional_libraries.h"

#define WEXEL_LIBSNDFILE(name) WEXEL_LIBRARY_FUNCTION(wexel::gLibsndfile, name)
#define WEXEL_LIBSNDFILE_RELEASE(name) WEXEL_LIBRARY_RELEASE(wexel::gLibsndfile, name)

extern "C" {

// Without the function this reports success, so SndfileStream::close still goes on to close the
// descriptor.
int sf_close(SNDFILE* a0) {
  auto f = WEXEL_LIBSNDFILE_RELEASE(sf_close);
  return f ? f(a0) : 0;
}
int sf_command(SNDFILE* a0, int a1, void* a2, int a3) { return WEXEL_LIBSNDFILE(sf_command)(a0, a1, a2, a3); }
const char* sf_error_number(int a0) { return WEXEL_LIBSNDFILE(sf_error_number)(a0); }
// DecodeSound calls gLibsndfile.load() and checks it before coming here, the first of these calls
// for a file.
SNDFILE* sf_open_fd(int a0, int a1, SF_INFO* a2, int a3) { return WEXEL_LIBSNDFILE(sf_open_fd)(a0, a1, a2, a3); }
// a2 counts frames, not floats: a1 needs room for a2 times the channel count.
sf_count_t sf_readf_float(SNDFILE* a0, float* a1, sf_count_t a2) {
  return WEXEL_LIBSNDFILE(sf_readf_float)(a0, a1, a2);
}
sf_count_t sf_seek(SNDFILE* a0, sf_count_t a1, int a2) { return WEXEL_LIBSNDFILE(sf_seek)(a0, a1, a2); }
// DecodeSound passes null after a failed open, when there is no handle to ask.
const char* sf_strerror(SNDFILE* a0) { return WEXEL_LIBSNDFILE(sf_strerror)(a0); }

}  // extern "C"
