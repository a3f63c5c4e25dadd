// The MariaDB client library's functions the driver calls, opened on the
// first connection (see shared_library.h).

#include <mysql.h>

#include "internal/core/io/optional_libraries.h"

// Defines the MariaDB client functions under their own names, each forwarding through gLibmariadb,
// so the driver's plain calls reach the library loaded at run time. Many calls come in two forms:
// a blocking one, and a _start/_cont pair that runs the same operation by steps. A step returns
// the events to wait for, or 0 when finished, and the result is then in the variable behind the
// first pointer. The caller waits, passes what came to _cont, and repeats. The plain closing and
// freeing calls use the release lookup and tolerate a null function.
#define WEXEL_LIBMARIADB(name) WEXEL_LIBRARY_FUNCTION(wexel::gLibmariadb, name)
#define WEXEL_LIBMARIADB_RELEASE(name) WEXEL_LIBRARY_RELEASE(wexel::gLibmariadb, name)

extern "C" {

// The driver asks for values that are written through the one pointer.
my_bool mariadb_get_infov(MYSQL* a0, mariadb_value a1, void* a2, ...) {
  // Arguments after a2 are not passed on, so only values with a single output pointer fit, such as
  // MARIADB_CONNECTION_SERVER_STATUS, which the driver reads into an unsigned int.
  return WEXEL_LIBMARIADB(mariadb_get_infov)(a0, a1, a2);
}
void mysql_close(MYSQL* a0) { if (auto f = WEXEL_LIBMARIADB_RELEASE(mysql_close)) f(a0); }
unsigned int mysql_errno(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_errno)(a0); }
const char* mysql_error(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_error)(a0); }
const char* mysql_get_ssl_cipher(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_get_ssl_cipher)(a0); }
unsigned int mysql_field_count(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_field_count)(a0); }
// Null means either the end of the rows or a failure; the driver checks mysql_errno afterwards to
// tell them apart.
MYSQL_ROW mysql_fetch_row(MYSQL_RES* a0) { return WEXEL_LIBMARIADB(mysql_fetch_row)(a0); }
int mysql_fetch_row_start(MYSQL_ROW* a0, MYSQL_RES* a1) { return WEXEL_LIBMARIADB(mysql_fetch_row_start)(a0, a1); }
int mysql_fetch_row_cont(MYSQL_ROW* a0, MYSQL_RES* a1, int a2) {
  return WEXEL_LIBMARIADB(mysql_fetch_row_cont)(a0, a1, a2);
}
MYSQL_FIELD* mysql_fetch_fields(MYSQL_RES* a0) { return WEXEL_LIBMARIADB(mysql_fetch_fields)(a0); }
void mysql_free_result(MYSQL_RES* a0) { if (auto f = WEXEL_LIBMARIADB_RELEASE(mysql_free_result)) f(a0); }
// A negative result means there is no socket; the driver then skips polling and lets the library's
// next step report the cause.
int mysql_get_socket(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_get_socket)(a0); }
MYSQL* mysql_init(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_init)(a0); }
unsigned int mysql_num_fields(MYSQL_RES* a0) { return WEXEL_LIBMARIADB(mysql_num_fields)(a0); }
int mysql_options(MYSQL* a0, mysql_option a1, const void* a2) { return WEXEL_LIBMARIADB(mysql_options)(a0, a1, a2); }
int mysql_ping(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_ping)(a0); }
int mysql_ping_start(int* a0, MYSQL* a1) { return WEXEL_LIBMARIADB(mysql_ping_start)(a0, a1); }
int mysql_ping_cont(int* a0, MYSQL* a1, int a2) { return WEXEL_LIBMARIADB(mysql_ping_cont)(a0, a1, a2); }
unsigned int mysql_get_timeout_value_ms(const MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_get_timeout_value_ms)(a0); }
int mysql_real_connect_cont(MYSQL** a0, MYSQL* a1, int a2) { return WEXEL_LIBMARIADB(mysql_real_connect_cont)(a0, a1, a2); }
// a0 receives the connection, or null on failure, once the steps are done; a1 is the handle from
// mysql_init.
int mysql_real_connect_start(MYSQL** a0, MYSQL* a1, const char* a2, const char* a3, const char* a4, const char* a5,
                             unsigned int a6, const char* a7, unsigned long a8) {
  return WEXEL_LIBMARIADB(mysql_real_connect_start)(a0, a1, a2, a3, a4, a5, a6, a7, a8);
}
MYSQL* mysql_real_connect(MYSQL* a0, const char* a1, const char* a2, const char* a3, const char* a4, unsigned int a5,
                          const char* a6, unsigned long a7) {
  return WEXEL_LIBMARIADB(mysql_real_connect)(a0, a1, a2, a3, a4, a5, a6, a7);
}
// a2 is the length in bytes, so the text needs no terminator: the driver passes "ROLLBACK" with 8.
int mysql_real_query(MYSQL* a0, const char* a1, unsigned long a2) {
  return WEXEL_LIBMARIADB(mysql_real_query)(a0, a1, a2);
}
int mysql_real_query_start(int* a0, MYSQL* a1, const char* a2, unsigned long a3) {
  return WEXEL_LIBMARIADB(mysql_real_query_start)(a0, a1, a2, a3);
}
int mysql_real_query_cont(int* a0, MYSQL* a1, int a2) { return WEXEL_LIBMARIADB(mysql_real_query_cont)(a0, a1, a2); }
// mysql.h defines mysql_library_init as this function, so the driver's one-time start of the
// library arrives here.
int mysql_server_init(int a0, char** a1, char** a2) { return WEXEL_LIBMARIADB(mysql_server_init)(a0, a1, a2); }
my_bool mysql_stmt_attr_set(MYSQL_STMT* a0, enum_stmt_attr_type a1, const void* a2) {
  return WEXEL_LIBMARIADB(mysql_stmt_attr_set)(a0, a1, a2);
}
// The buffers that a1 points to are read at execute, so they must stay alive and in place until
// then.
my_bool mysql_stmt_bind_param(MYSQL_STMT* a0, MYSQL_BIND* a1) {
  return WEXEL_LIBMARIADB(mysql_stmt_bind_param)(a0, a1);
}
my_bool mysql_stmt_bind_result(MYSQL_STMT* a0, MYSQL_BIND* a1) {
  return WEXEL_LIBMARIADB(mysql_stmt_bind_result)(a0, a1);
}
my_bool mysql_stmt_close(MYSQL_STMT* a0) {
  // Unlike the other release wrappers, this one must return a value: without the function it gives
  // 0, the library's value for success.
  auto f = WEXEL_LIBMARIADB_RELEASE(mysql_stmt_close);
  return f ? f(a0) : 0;
}
int mysql_stmt_close_start(my_bool* a0, MYSQL_STMT* a1) { return WEXEL_LIBMARIADB(mysql_stmt_close_start)(a0, a1); }
int mysql_stmt_close_cont(my_bool* a0, MYSQL_STMT* a1, int a2) {
  return WEXEL_LIBMARIADB(mysql_stmt_close_cont)(a0, a1, a2);
}
unsigned int mysql_stmt_errno(MYSQL_STMT* a0) { return WEXEL_LIBMARIADB(mysql_stmt_errno)(a0); }
const char* mysql_stmt_error(MYSQL_STMT* a0) { return WEXEL_LIBMARIADB(mysql_stmt_error)(a0); }
int mysql_stmt_execute(MYSQL_STMT* a0) { return WEXEL_LIBMARIADB(mysql_stmt_execute)(a0); }
int mysql_stmt_execute_start(int* a0, MYSQL_STMT* a1) { return WEXEL_LIBMARIADB(mysql_stmt_execute_start)(a0, a1); }
int mysql_stmt_execute_cont(int* a0, MYSQL_STMT* a1, int a2) {
  return WEXEL_LIBMARIADB(mysql_stmt_execute_cont)(a0, a1, a2);
}
// Besides 0 for a row and 1 for an error, this gives MYSQL_NO_DATA at the end and
// MYSQL_DATA_TRUNCATED for a row that outgrew its buffers. The driver takes the latter as a row,
// because it binds byte columns with length 0.
int mysql_stmt_fetch(MYSQL_STMT* a0) { return WEXEL_LIBMARIADB(mysql_stmt_fetch)(a0); }
int mysql_stmt_fetch_start(int* a0, MYSQL_STMT* a1) { return WEXEL_LIBMARIADB(mysql_stmt_fetch_start)(a0, a1); }
int mysql_stmt_fetch_cont(int* a0, MYSQL_STMT* a1, int a2) {
  return WEXEL_LIBMARIADB(mysql_stmt_fetch_cont)(a0, a1, a2);
}
// a2 is the zero-based column and a3 the byte offset to start from. For a cell of 5 bytes the
// driver passes a 5-byte buffer and offset 0.
int mysql_stmt_fetch_column(MYSQL_STMT* a0, MYSQL_BIND* a1, unsigned int a2, unsigned long a3) {
  return WEXEL_LIBMARIADB(mysql_stmt_fetch_column)(a0, a1, a2, a3);
}
MYSQL_STMT* mysql_stmt_init(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_stmt_init)(a0); }
unsigned long mysql_stmt_param_count(MYSQL_STMT* a0) { return WEXEL_LIBMARIADB(mysql_stmt_param_count)(a0); }
int mysql_stmt_prepare(MYSQL_STMT* a0, const char* a1, unsigned long a2) {
  return WEXEL_LIBMARIADB(mysql_stmt_prepare)(a0, a1, a2);
}
int mysql_stmt_prepare_start(int* a0, MYSQL_STMT* a1, const char* a2, unsigned long a3) {
  return WEXEL_LIBMARIADB(mysql_stmt_prepare_start)(a0, a1, a2, a3);
}
int mysql_stmt_prepare_cont(int* a0, MYSQL_STMT* a1, int a2) {
  return WEXEL_LIBMARIADB(mysql_stmt_prepare_cont)(a0, a1, a2);
}
// Null without an error marks a statement that gives no columns. A non-null result is freed with
// mysql_free_result, apart from the statement.
MYSQL_RES* mysql_stmt_result_metadata(MYSQL_STMT* a0) { return WEXEL_LIBMARIADB(mysql_stmt_result_metadata)(a0); }
// Rows stay on the connection until fetched, so they must be read to the end before the next
// statement.
MYSQL_RES* mysql_use_result(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_use_result)(a0); }
// The server's id for this connection: with 42, the driver sends "KILL QUERY 42" over a second
// connection.
unsigned long mysql_thread_id(MYSQL* a0) { return WEXEL_LIBMARIADB(mysql_thread_id)(a0); }

}  // extern "C"
