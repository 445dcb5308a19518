// MD5 comes from OpenSSL's low-level MD5 functions on a context on the
// stack: the EVP interface fetches and sets up an algorithm object per call,
// which costs more than hashing a short digest text.
#include "core/ident/ident.h"

#include <openssl/md5.h>

namespace tw::ident {

std::uint64_t IDFromString(std::string_view text) {
  unsigned char sum[MD5_DIGEST_LENGTH];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, text.data(), text.size());
  MD5_Final(sum, &ctx);
#pragma GCC diagnostic pop
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | sum[i];
  return id;
}

}  // namespace tw::ident
