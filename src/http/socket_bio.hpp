// OpenSSL's socket BIO, with a note of each read: whether it drained the socket (it would block). A
// connection waits for input without re-arming its socket only once it is drained.
#pragma once

#include <openssl/bio.h>

namespace ostrel::http {

// A BIO on `fd`, which it does not close, setting `*drained` after each read; null when out of memory.
BIO* new_socket_bio(int fd, bool* drained);

}  // namespace ostrel::http
