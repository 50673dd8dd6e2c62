// Test certificates and keys in PEM form.
#pragma once

#include <string>

namespace ostrel::test {

struct KeyPair {
  std::string certificate_pem;  // self-signed, CN=localhost, subjectAltName DNS:localhost, IP:127.0.0.1
  std::string private_key_pem;  // PKCS#8
};

// kind: "ec" (P-256) or "rsa" (2048 bits).
KeyPair make_self_signed(const std::string& kind = "ec");

}  // namespace ostrel::test
