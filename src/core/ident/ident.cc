// MD5 comes from OpenSSL's one-shot function: one call per record, no
// context object to allocate.
#include "core/ident/ident.h"

#include <openssl/md5.h>

namespace tw::ident {

std::uint64_t IDFromString(std::string_view text) {
  unsigned char sum[MD5_DIGEST_LENGTH];
  // The one-shot MD5 is deprecated in OpenSSL 3 in favour of EVP, whose
  // per-call context setup costs more than the hash of a short query.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sum);
#pragma GCC diagnostic pop
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | sum[i];
  return id;
}

}  // namespace tw::ident
