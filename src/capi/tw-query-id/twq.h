/* tw-query-id's C API: SQL and Redis digests and 64-bit query IDs, the same
 * as those of the tw-query-id program, for programs in C or any language
 * that calls C (the Python module twqueryid is built on it).
 *
 *   #include <tw-query-id/twq.h>        cc app.c $(pkg-config --cflags --libs twq)
 *
 *   twq_options *o = twq_options_new();
 *   twq_options_set(o, "mode", "pgsql");
 *   twq_digester *d;
 *   twq_new(o, &d);
 *   twq_options_free(o);
 *   uint64_t id;
 *   twq_query_id(d, "SELECT 1", 8, &id);
 *   twq_free(d);
 *
 * Settings. A digester is made from options named and spelled as the
 * program's: "mode" (mssql, mysql, pgsql or redis; the program's default is
 * mssql) and every digest option of the program ("max-digest-length",
 * "digest-pfx-collapse", "strip-select-columns", "collapse-where-cond-regexp",
 * ...; `tw-query-id -help-secret` lists them), with values written as on the
 * program's command line. An option left unset has the program's default, so
 * a digester made from no options at all gives the IDs of `tw-query-id`
 * without arguments. Options that shape the program's input and output
 * (record-sep, field-sep, extra-fields, decimal, show-verb, show-digest) are
 * not digest options and are refused.
 *
 * Buffers. The caller owns every buffer: queries are read and never written,
 * results go into buffers the caller passes, and no call keeps a pointer to
 * any of them after it returns. Lengths are in bytes; queries may hold any
 * byte, NUL included.
 *
 * Errors. Every call that can fail returns a status: TWQ_OK (0) or one of
 * the codes below; twq_strerror gives a fixed text for each code, and
 * twq_options_message the full message of a rejected option.
 *
 * Threads. A digester never changes after twq_new: any number of threads
 * may use one digester at the same time, with no lock, and different
 * digesters with different settings may be used side by side. Each thread
 * that digests keeps its own working memory (a copy of the part of a query
 * the digest reads, at most the maximum digest length plus 63 bytes, and a
 * cache of recent query IDs of about 1 MiB), made at its first call and
 * freed when the thread ends. twq_free must not run while another thread
 * still uses that digester. A twq_options is for one thread at a time.
 *
 * Symbols carry the version TWQ_1 (libtwqueryid.so.1); a program built
 * against this header runs with every later libtwqueryid.so.1. Query IDs
 * are stable within one major version of tw-query-id.
 */
#ifndef TW_QUERY_ID_TWQ_H
#define TW_QUERY_ID_TWQ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TWQ_API __attribute__((visibility("default")))
#else
#define TWQ_API
#endif

/* Status codes. */
enum {
  TWQ_OK = 0,
  TWQ_EINVAL = 1,   /* a null pointer where one is not allowed, or a separator outside 0..255 */
  TWQ_EOPTION = 2,  /* no digest option of that name */
  TWQ_EVALUE = 3,   /* a value its option rejects; the option keeps its earlier value */
  TWQ_EMODE = 4,    /* twq_sql_digest with a digester made for mode redis */
  TWQ_ENOSPACE = 5, /* the result does not fit the caller's buffer; the sizes it needs are set */
  TWQ_ENOMEM = 6,   /* out of memory */
  TWQ_EFAULT = 7    /* a fault inside the digest of this query; other queries are unaffected */
};

/* A fixed English text for a status code ("unknown status" for others). */
TWQ_API const char *twq_strerror(int status);

/* The version of tw-query-id this library belongs to, e.g. "1.8.273". */
TWQ_API const char *twq_version(void);

/* ---- Options ---------------------------------------------------------- */

typedef struct twq_options twq_options;

/* Every option at the program's default; NULL when out of memory. */
TWQ_API twq_options *twq_options_new(void);

/* Sets one option from its text, as `tw-query-id -NAME VALUE` would: a
 * regular expression is compiled here, so a bad one is refused at once.
 * TWQ_EOPTION or TWQ_EVALUE leave every option as it was; the message says
 * why (twq_options_message). */
TWQ_API int twq_options_set(twq_options *options, const char *name, const char *value);

/* The message of the last call of twq_options_set on `options` that failed,
 * e.g. `invalid value "x" for option max-digest-length: parse error`; an
 * empty text when it succeeded. Valid until the next call on `options`. */
TWQ_API const char *twq_options_message(const twq_options *options);

TWQ_API void twq_options_free(twq_options *options);

/* ---- Digesters --------------------------------------------------------- */

typedef struct twq_digester twq_digester;

/* A digester with the given options (NULL: all at the program's defaults).
 * `options` may be changed or freed afterwards: the digester keeps its own
 * copy. On failure *digester is NULL. */
TWQ_API int twq_new(const twq_options *options, twq_digester **digester);

TWQ_API void twq_free(twq_digester *digester);

/* A digest in the caller's buffer: the digest text, a NUL byte, the verb
 * (the statement's or command's first word, lower-cased), a NUL byte. The
 * lengths do not count the NUL bytes. */
typedef struct twq_digest {
  uint64_t id;          /* the query ID: the first 8 bytes of the MD5 of the digest */
  const char *digest;   /* in the caller's buffer */
  size_t digest_length;
  const char *verb;     /* in the caller's buffer, after the digest */
  size_t verb_length;
} twq_digest;

/* Digests one SQL query in the digester's dialect (mode mssql, mysql or
 * pgsql). `buffer` receives the texts; with TWQ_ENOSPACE, id, digest_length
 * and verb_length are set and the pointers are NULL: call again with at
 * least digest_length + verb_length + 2 bytes. */
TWQ_API int twq_sql_digest(const twq_digester *digester, const char *query, size_t length,
                           char *buffer, size_t capacity, twq_digest *result);

/* Digests one Redis command line ("SET session:ab12 xyz EX 60"). The Redis
 * digest has no settings: a digester of any mode will do. Buffer and
 * TWQ_ENOSPACE as for twq_sql_digest. */
TWQ_API int twq_redis_digest(const twq_digester *digester, const char *line, size_t length,
                             char *buffer, size_t capacity, twq_digest *result);

/* The query ID of one query, digested as the digester's mode says (SQL in
 * its dialect, or Redis): the ID `tw-query-id` prints for that record. */
TWQ_API int twq_query_id(const twq_digester *digester, const char *query, size_t length,
                         uint64_t *id);

/* The query IDs of `count` separate queries, as twq_query_id gives them one
 * at a time: the query of lengths[i] bytes at queries[i] gives ids[i]. A
 * query that fails gets ID 0 and the rest go on. Returns TWQ_OK when every
 * ID was made; otherwise the status of the first query that failed, whose
 * index goes to *failed unless `failed` is NULL. */
TWQ_API int twq_query_ids(const twq_digester *digester, const char *const *queries, const size_t *lengths,
                          size_t count, uint64_t *ids, size_t *failed);

/* ---- Many records from one buffer -------------------------------------- */

/* One record of a batch. */
typedef struct twq_record {
  uint64_t id;    /* its query ID; 0 when status is not TWQ_OK */
  size_t offset;  /* where the record starts in the buffer */
  size_t length;  /* its bytes, without the separator */
  int status;     /* TWQ_OK, or why this record's digest failed (TWQ_EFAULT, TWQ_ENOMEM) */
} twq_record;

/* The buffer holds the end of the input: bytes after the last separator are
 * a record too. */
#define TWQ_FINAL 1u

/* Digests the records of `buffer` as `tw-query-id` does a stream: records
 * end at the byte `separator` (0 to 255; the program's default is 0, NUL),
 * an empty record yields nothing, every other record one twq_record, in
 * order, with the ID the program prints for it. Stops when `capacity`
 * records are filled or the buffer is used up. *count is the number of
 * records filled, *consumed the bytes of `buffer` dealt with: the records
 * filled and their separators, and any empty records. Without TWQ_FINAL,
 * bytes after the last separator are left unconsumed, so a stream read in
 * blocks goes on with them at the front of the next block; with TWQ_FINAL
 * they are the last record. A record whose digest fails has that status
 * and ID 0, and the batch goes on. */
TWQ_API int twq_batch(const twq_digester *digester, const char *buffer, size_t length,
                      int separator, unsigned flags, twq_record *records, size_t capacity,
                      size_t *count, size_t *consumed);

#ifdef __cplusplus
}
#endif

#endif /* TW_QUERY_ID_TWQ_H */
