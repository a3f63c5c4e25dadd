// The PostgreSQL client library's functions the driver calls, opened on the
// first connection (see shared_library.h).

#include <libpq-fe.h>

#include "internal/core/io/optional_libraries.h"

#define WEXEL_LIBPQ(name) WEXEL_LIBRARY_FUNCTION(wexel::gLibpq, name)
#define WEXEL_LIBPQ_RELEASE(name) WEXEL_LIBRARY_RELEASE(wexel::gLibpq, name)

extern "C" {

// A nonzero result says only that the cancel request was sent. The statement's own results must
// still be read, and they tell whether it was stopped.
int PQcancel(PGcancel* a0, char* a1, int a2) { return WEXEL_LIBPQ(PQcancel)(a0, a1, a2); }
PGconn* PQconnectStart(const char* a0) { return WEXEL_LIBPQ(PQconnectStart)(a0); }
// a0 and a1 are parallel arrays of keywords and values, ended by a null keyword, so no count is
// passed.
PGconn* PQconnectStartParams(const char* const* a0, const char* const* a1, int a2) {
  return WEXEL_LIBPQ(PQconnectStartParams)(a0, a1, a2);
}
PQconninfoOption* PQconninfo(PGconn* a0) { return WEXEL_LIBPQ(PQconninfo)(a0); }
void PQsetSSLKeyPassHook_OpenSSL(PQsslKeyPassHook_OpenSSL_type a0) { WEXEL_LIBPQ(PQsetSSLKeyPassHook_OpenSSL)(a0); }
int PQdefaultSSLKeyPassHook_OpenSSL(char* a0, int a1, PGconn* a2) {
  return WEXEL_LIBPQ(PQdefaultSSLKeyPassHook_OpenSSL)(a0, a1, a2);
}
PostgresPollingStatusType PQconnectPoll(PGconn* a0) { return WEXEL_LIBPQ(PQconnectPoll)(a0); }
// Pairs with PQgetCancel: the cancel object is separate from its connection and needs its own
// release.
void PQfreeCancel(PGcancel* a0) { if (auto f = WEXEL_LIBPQ_RELEASE(PQfreeCancel)) f(a0); }
PGcancel* PQgetCancel(PGconn* a0) { return WEXEL_LIBPQ(PQgetCancel)(a0); }
int PQisBusy(PGconn* a0) { return WEXEL_LIBPQ(PQisBusy)(a0); }
int PQlibVersion() { return WEXEL_LIBPQ(PQlibVersion)(); }
int PQsendQuery(PGconn* a0, const char* a1) { return WEXEL_LIBPQ(PQsendQuery)(a0, a1); }
// a2 is the number of parameters and so the length of the arrays a3 to a6.
int PQsendQueryParams(PGconn* a0, const char* a1, int a2, const Oid* a3, const char* const* a4, const int* a5,
                      const int* a6, int a7) {
  return WEXEL_LIBPQ(PQsendQueryParams)(a0, a1, a2, a3, a4, a5, a6, a7);
}
void PQclear(PGresult* a0) { if (auto f = WEXEL_LIBPQ_RELEASE(PQclear)) f(a0); }
PGconn* PQconnectdb(const char* a0) { return WEXEL_LIBPQ(PQconnectdb)(a0); }
int PQconsumeInput(PGconn* a0) { return WEXEL_LIBPQ(PQconsumeInput)(a0); }
char* PQerrorMessage(const PGconn* a0) { return WEXEL_LIBPQ(PQerrorMessage)(a0); }
PGresult* PQexec(PGconn* a0, const char* a1) { return WEXEL_LIBPQ(PQexec)(a0, a1); }
PGresult* PQexecParams(PGconn* a0, const char* a1, int a2, const Oid* a3, const char* const* a4, const int* a5,
                       const int* a6, int a7) {
  return WEXEL_LIBPQ(PQexecParams)(a0, a1, a2, a3, a4, a5, a6, a7);
}
// On a bad string the result is null and *a1 may hold a message, which the caller frees with
// PQfreemem.
PQconninfoOption* PQconninfoParse(const char* a0, char** a1) { return WEXEL_LIBPQ(PQconninfoParse)(a0, a1); }
void PQconninfoFree(PQconninfoOption* a0) { if (auto f = WEXEL_LIBPQ_RELEASE(PQconninfoFree)) f(a0); }
void PQfinish(PGconn* a0) { if (auto f = WEXEL_LIBPQ_RELEASE(PQfinish)) f(a0); }
char* PQfname(const PGresult* a0, int a1) { return WEXEL_LIBPQ(PQfname)(a0, a1); }
void PQfreemem(void* a0) { if (auto f = WEXEL_LIBPQ_RELEASE(PQfreemem)) f(a0); }
Oid PQftype(const PGresult* a0, int a1) { return WEXEL_LIBPQ(PQftype)(a0, a1); }
// PQgetvalue gives an empty string for NULL too, so only this call tells the two apart.
int PQgetisnull(const PGresult* a0, int a1, int a2) { return WEXEL_LIBPQ(PQgetisnull)(a0, a1, a2); }
int PQgetlength(const PGresult* a0, int a1, int a2) { return WEXEL_LIBPQ(PQgetlength)(a0, a1, a2); }
int PQgetCopyData(PGconn* a0, char** a1, int a2) { return WEXEL_LIBPQ(PQgetCopyData)(a0, a1, a2); }
// Has to be called until it returns null before the connection takes another command.
PGresult* PQgetResult(PGconn* a0) { return WEXEL_LIBPQ(PQgetResult)(a0); }
char* PQgetvalue(const PGresult* a0, int a1, int a2) { return WEXEL_LIBPQ(PQgetvalue)(a0, a1, a2); }
int PQnfields(const PGresult* a0) { return WEXEL_LIBPQ(PQnfields)(a0); }
pgNotify* PQnotifies(PGconn* a0) { return WEXEL_LIBPQ(PQnotifies)(a0); }
int PQputCopyEnd(PGconn* a0, const char* a1) { return WEXEL_LIBPQ(PQputCopyEnd)(a0, a1); }
int PQntuples(const PGresult* a0) { return WEXEL_LIBPQ(PQntuples)(a0); }
char* PQresultErrorField(const PGresult* a0, int a1) { return WEXEL_LIBPQ(PQresultErrorField)(a0, a1); }
ExecStatusType PQresultStatus(const PGresult* a0) { return WEXEL_LIBPQ(PQresultStatus)(a0); }
PQnoticeProcessor PQsetNoticeProcessor(PGconn* a0, PQnoticeProcessor a1, void* a2) {
  return WEXEL_LIBPQ(PQsetNoticeProcessor)(a0, a1, a2);
}
int PQsetSingleRowMode(PGconn* a0) { return WEXEL_LIBPQ(PQsetSingleRowMode)(a0); }
int PQsocket(const PGconn* a0) { return WEXEL_LIBPQ(PQsocket)(a0); }
ConnStatusType PQstatus(const PGconn* a0) { return WEXEL_LIBPQ(PQstatus)(a0); }
PGTransactionStatusType PQtransactionStatus(const PGconn* a0) { return WEXEL_LIBPQ(PQtransactionStatus)(a0); }
// The result is a new buffer for PQfreemem, with its length in *a1, since the bytes may include
// zeros.
unsigned char* PQunescapeBytea(const unsigned char* a0, size_t* a1) { return WEXEL_LIBPQ(PQunescapeBytea)(a0, a1); }

}  // extern "C"
