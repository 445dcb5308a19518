/* A C program on the C API, built as C11 with every warning: it reads
 * NUL-separated queries from standard input in small blocks and prints, for
 * each, what `tw-query-id -mode MODE -show-verb -show-digest` prints. The
 * records come from twq_batch, block by block as a stream arrives; each is
 * then digested alone into a buffer that starts too small, and its ID must be
 * the batch's.
 *
 *   c_client [NAME=VALUE ...] < queries.nul      options as twq_options_set takes them
 *
 * compare_with_program.cmake runs it beside the program. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tw-query-id/twq.h>

static void die(const char *what, int status) {
  fprintf(stderr, "c_client: %s: %s\n", what, twq_strerror(status));
  exit(1);
}

static int is_redis = 0;
static char *text = NULL;
static size_t text_capacity = 8; /* grows on TWQ_ENOSPACE */

static void print_record(const twq_digester *d, const char *query, size_t length, uint64_t batch_id) {
  twq_digest r;
  int status;
  for (;;) {
    status = is_redis ? twq_redis_digest(d, query, length, text, text_capacity, &r)
                      : twq_sql_digest(d, query, length, text, text_capacity, &r);
    if (status != TWQ_ENOSPACE) break;
    text_capacity = r.digest_length + r.verb_length + 2;
    text = realloc(text, text_capacity);
    if (text == NULL) die("realloc", TWQ_ENOMEM);
  }
  if (status != TWQ_OK) die("digest", status);
  if (r.id != batch_id) {
    fprintf(stderr, "c_client: the batch's ID %016llx differs from the single call's %016llx\n",
            (unsigned long long)batch_id, (unsigned long long)r.id);
    exit(1);
  }
  if (r.digest[r.digest_length] != '\0' || r.verb[r.verb_length] != '\0') {
    fprintf(stderr, "c_client: texts without their NUL byte\n");
    exit(1);
  }
  printf("%016llx\t", (unsigned long long)r.id);
  fwrite(r.verb, 1, r.verb_length, stdout);
  putchar('\t');
  fwrite(r.digest, 1, r.digest_length, stdout);
  putchar('\n');
}

int main(int argc, char **argv) {
  twq_options *o = twq_options_new();
  twq_digester *d = NULL;
  char *buffer = NULL;
  size_t capacity = 4096, used = 0;
  twq_record records[3];
  int status, i, end = 0;

  if (o == NULL) die("twq_options_new", TWQ_ENOMEM);
  for (i = 1; i < argc; ++i) {
    char *eq = strchr(argv[i], '=');
    if (eq == NULL) {
      fprintf(stderr, "c_client: NAME=VALUE expected: %s\n", argv[i]);
      return 2;
    }
    *eq = '\0';
    status = twq_options_set(o, argv[i], eq + 1);
    if (status != TWQ_OK) {
      fprintf(stderr, "c_client: %s\n", twq_options_message(o));
      return 2;
    }
    if (strcmp(argv[i], "mode") == 0) is_redis = strcmp(eq + 1, "redis") == 0;
  }
  status = twq_new(o, &d);
  twq_options_free(o);
  if (status != TWQ_OK) die("twq_new", status);

  buffer = malloc(capacity);
  text = malloc(text_capacity);
  if (buffer == NULL || text == NULL) die("malloc", TWQ_ENOMEM);
  while (!end) {
    /* Small reads, so records straddle blocks; a long record grows the buffer. */
    size_t n;
    if (capacity - used < 1024) {
      capacity *= 2;
      buffer = realloc(buffer, capacity);
      if (buffer == NULL) die("realloc", TWQ_ENOMEM);
    }
    n = fread(buffer + used, 1, 1000, stdin);
    used += n;
    end = n == 0;
    for (;;) {
      size_t count = 0, consumed = 0, k;
      status = twq_batch(d, buffer, used, 0, end ? TWQ_FINAL : 0u, records, 3, &count, &consumed);
      if (status != TWQ_OK) die("twq_batch", status);
      for (k = 0; k < count; ++k) {
        if (records[k].status != TWQ_OK) die("a record", records[k].status);
        print_record(d, buffer + records[k].offset, records[k].length, records[k].id);
      }
      memmove(buffer, buffer + consumed, used - consumed);
      used -= consumed;
      if (count < 3) break; /* the rest waits for more input */
    }
  }
  free(buffer);
  free(text);
  twq_free(d);
  return ferror(stdout) ? 1 : 0;
}
