#include "http/tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "http/openssl_handles.hpp"
#include "support/certificates.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::Not;
using test::KeyPair;
using test::make_self_signed;
using test::ScratchDir;

// Key generation is slow (RSA), so each pair is made once.
const KeyPair& ec_pair() {
  static const KeyPair pair = make_self_signed("ec");
  return pair;
}
const KeyPair& other_ec_pair() {
  static const KeyPair pair = make_self_signed("ec");
  return pair;
}
const KeyPair& rsa_pair() {
  static const KeyPair pair = make_self_signed("rsa");
  return pair;
}

std::string memory_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return {data, static_cast<std::size_t>(length)};
}

// The PKCS#1 ("RSA PRIVATE KEY") or SEC1 ("EC PRIVATE KEY") form of a PKCS#8 key.
std::string traditional_form(const std::string& pkcs8_pem) {
  const BioPtr in(BIO_new_mem_buf(pkcs8_pem.data(), static_cast<int>(pkcs8_pem.size())));
  const KeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  const BioPtr out(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  return memory_text(out.get());
}

std::string with_crlf(const std::string& text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

std::string pem_section(const std::string& label, const std::string& body) {
  return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----\n";
}

// ALPN wire form: each name after its length byte.
std::string alpn_wire(const std::vector<std::string>& protocols) {
  std::string wire;
  for (const std::string& protocol : protocols) wire += static_cast<char>(protocol.size()) + protocol;
  return wire;
}

struct HandshakeResult {
  bool completed = false;
  int version = 0;
  std::string alpn;
  std::vector<std::string> peer_chain_pem;
};

enum class Progress { Pending, Done, Failed };

Progress advance(SSL* ssl) {
  const int result = SSL_do_handshake(ssl);
  if (result == 1) return Progress::Done;
  const int error = SSL_get_error(ssl, result);
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? Progress::Pending : Progress::Failed;
}

// Runs a handshake in memory between the server context and a client that does not verify it.
HandshakeResult handshake(SSL_CTX* server_ctx, const std::vector<std::string>& client_alpn,
                          int client_max_version = 0) {
  const SslCtxPtr client_ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(client_ctx.get(), SSL_VERIFY_NONE, nullptr);
  if (client_max_version != 0) SSL_CTX_set_max_proto_version(client_ctx.get(), client_max_version);
  if (!client_alpn.empty()) {
    const std::string wire = alpn_wire(client_alpn);
    EXPECT_EQ(SSL_CTX_set_alpn_protos(client_ctx.get(), reinterpret_cast<const unsigned char*>(wire.data()),
                                      static_cast<unsigned int>(wire.size())),
              0);
  }
  const SslPtr client(SSL_new(client_ctx.get()));
  const SslPtr server(SSL_new(server_ctx));
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  EXPECT_EQ(BIO_new_bio_pair(&client_end, 0, &server_end, 0), 1);
  SSL_set_bio(client.get(), client_end, client_end);
  SSL_set_bio(server.get(), server_end, server_end);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());

  Progress client_progress = Progress::Pending;
  Progress server_progress = Progress::Pending;
  for (int round = 0; round < 10; ++round) {
    if (client_progress == Progress::Pending) client_progress = advance(client.get());
    if (server_progress == Progress::Pending) server_progress = advance(server.get());
    if (client_progress != Progress::Pending && server_progress != Progress::Pending) break;
    if (client_progress == Progress::Failed || server_progress == Progress::Failed) break;
  }

  HandshakeResult result;
  result.completed = client_progress == Progress::Done && server_progress == Progress::Done;
  if (!result.completed) return result;
  result.version = SSL_version(client.get());
  const unsigned char* alpn = nullptr;
  unsigned int alpn_length = 0;
  SSL_get0_alpn_selected(client.get(), &alpn, &alpn_length);
  result.alpn.assign(reinterpret_cast<const char*>(alpn), alpn_length);
  const STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client.get());
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    const BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), sk_X509_value(chain, i));
    result.peer_chain_pem.push_back(memory_text(out.get()));
  }
  return result;
}

class TlsConfigTest : public ::testing::Test {
 protected:
  tl::expected<TlsConfig, StartupError> load(const std::string& cert_pem, const std::string& key_pem) {
    return TlsConfig::load(dir_.write("cert.pem", cert_pem), dir_.write("key.pem", key_pem));
  }

  ScratchDir dir_;
};

struct LoadCase {
  std::string name;
  std::string cert_pem;
  std::string key_pem;
};

TEST_F(TlsConfigTest, LoadsEveryAcceptedKeyFormAndServesWithIt) {
  const KeyPair& ec = ec_pair();
  const KeyPair& rsa = rsa_pair();
  const std::string ec_parameters = pem_section("EC PARAMETERS", "BggqhkjOPQMBBw==");
  const std::vector<LoadCase> cases = {
      {"EC key, PKCS#8", ec.certificate_pem, ec.private_key_pem},
      {"RSA key, PKCS#8", rsa.certificate_pem, rsa.private_key_pem},
      {"RSA key, PKCS#1", rsa.certificate_pem, traditional_form(rsa.private_key_pem)},
      {"EC key, SEC1 after its parameters", ec.certificate_pem, ec_parameters + traditional_form(ec.private_key_pem)},
      {"key section with bad base64 skipped", ec.certificate_pem,
       pem_section("PRIVATE KEY", "not base64!") + ec.private_key_pem},
      {"key section with bad DER skipped", ec.certificate_pem,
       pem_section("RSA PRIVATE KEY", "AAAA") + ec.private_key_pem},
      {"unterminated key section skipped", ec.certificate_pem,
       "-----BEGIN PRIVATE KEY-----\nAAAA\n" + ec.private_key_pem},
      {"other sections in both files skipped", ec.certificate_pem + ec.private_key_pem,
       ec.certificate_pem + ec.private_key_pem},
      {"text around the sections and CRLF line ends", with_crlf("Subject: CN=localhost\n" + ec.certificate_pem),
       with_crlf("the key:\n" + ec.private_key_pem + "end\n")},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = load(c.cert_pem, c.key_pem);
    ASSERT_TRUE(config.has_value()) << ::testing::PrintToString(config.error().causes);
    const HandshakeResult result = handshake(config->native(), {"http/1.1", "h2"});
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.version, TLS1_3_VERSION);
  }
}

struct FailureCase {
  std::string name;
  std::string cert_pem;
  std::string key_pem;
  Matcher<const std::vector<std::string>&> causes;
};

TEST_F(TlsConfigTest, RefusesUnusableContent) {
  const KeyPair& ec = ec_pair();
  const std::string unterminated_certificate =
      ec.certificate_pem.substr(0, ec.certificate_pem.find("-----END"));
  const auto unsupported_key = ElementsAre("private key format not supported");
  const auto invalid_certificate = ElementsAre("invalid certificate PEM section");
  const auto no_certificate = ElementsAre("no certificates found in certificate file");
  const std::vector<FailureCase> cases = {
      {"two keys", ec.certificate_pem, ec.private_key_pem + other_ec_pair().private_key_pem, unsupported_key},
      {"key file with only a certificate", ec.certificate_pem, ec.certificate_pem, unsupported_key},
      {"empty key file", ec.certificate_pem, "", unsupported_key},
      {"empty certificate file", "", ec.private_key_pem, no_certificate},
      {"certificate file with only a key", ec.private_key_pem, ec.private_key_pem, no_certificate},
      {"certificate section with bad base64", pem_section("CERTIFICATE", "!!!!") + ec.certificate_pem,
       ec.private_key_pem, invalid_certificate},
      {"certificate section with bad DER", ec.certificate_pem + pem_section("CERTIFICATE", "AAAA"),
       ec.private_key_pem, invalid_certificate},
      {"unterminated certificate section", unterminated_certificate, ec.private_key_pem, invalid_certificate},
      {"certificate checked before key", "", "", no_certificate},
      {"key of another certificate", ec.certificate_pem, other_ec_pair().private_key_pem,
       ElementsAre(HasSubstr("key values mismatch"))},
      {"key of another type", ec.certificate_pem, rsa_pair().private_key_pem, ElementsAre(Not(IsEmpty()))},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = load(c.cert_pem, c.key_pem);
    ASSERT_FALSE(config.has_value());
    EXPECT_THAT(config.error().context, IsEmpty());
    EXPECT_THAT(config.error().causes, c.causes);
  }
}

struct ReadFailureCase {
  std::string name;
  bool cert_present;
  bool key_present;
  std::string failing_file;
  std::string system_text;
};

TEST_F(TlsConfigTest, ReportsTheFileThatCannotBeRead) {
  const std::vector<ReadFailureCase> cases = {
      {"certificate missing", false, true, "cert.pem", "No such file or directory (os error 2)"},
      {"key missing", true, false, "key.pem", "No such file or directory (os error 2)"},
      {"both missing: the certificate is read first", false, false, "cert.pem", "No such file or directory (os error 2)"},
  };
  for (const ReadFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir dir;
    // A malformed certificate shows that both files are read before either is parsed.
    if (c.cert_present) dir.write("cert.pem", "not a certificate");
    if (c.key_present) dir.write("key.pem", ec_pair().private_key_pem);
    const auto config = TlsConfig::load(dir / "cert.pem", dir / "key.pem");
    ASSERT_FALSE(config.has_value());
    EXPECT_THAT(config.error().context, IsEmpty());
    EXPECT_THAT(config.error().causes,
                ElementsAre("failed to read from file `" + (dir / c.failing_file).string() + "`", c.system_text));
  }
}

TEST_F(TlsConfigTest, ReportsTheSystemTextOfAReadError) {
  const auto config = TlsConfig::load(dir_.path(), dir_.write("key.pem", ec_pair().private_key_pem));
  ASSERT_FALSE(config.has_value());
  EXPECT_THAT(config.error().causes,
              ElementsAre("failed to read from file `" + dir_.path().string() + "`", "Is a directory (os error 21)"));
}

TEST_F(TlsConfigTest, SendsTheWholeChainInFileOrder) {
  const KeyPair& leaf = ec_pair();
  const KeyPair& issuer = rsa_pair();
  const auto config = load(leaf.certificate_pem + issuer.certificate_pem, leaf.private_key_pem);
  ASSERT_TRUE(config.has_value()) << ::testing::PrintToString(config.error().causes);
  const HandshakeResult result = handshake(config->native(), {"h2"});
  ASSERT_TRUE(result.completed);
  EXPECT_THAT(result.peer_chain_pem, ElementsAre(leaf.certificate_pem, issuer.certificate_pem));
}

struct ClientCase {
  std::string name;
  std::vector<std::string> alpn;
  int max_version;
  bool completes;
  std::string chosen;
};

TEST_F(TlsConfigTest, NegotiatesTls13AndPrefersH2) {
  const auto config = load(ec_pair().certificate_pem, ec_pair().private_key_pem);
  ASSERT_TRUE(config.has_value());
  const std::vector<ClientCase> cases = {
      {"client prefers http/1.1 but offers h2", {"http/1.1", "h2"}, 0, true, "h2"},
      {"client offers only http/1.1", {"http/1.1"}, 0, true, "http/1.1"},
      {"client offers no ALPN", {}, 0, true, ""},
      {"client offers only other protocols", {"spdy/3.1"}, 0, true, ""},
      {"client limited to TLS 1.2", {"h2"}, TLS1_2_VERSION, false, ""},
  };
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HandshakeResult result = handshake(config->native(), c.alpn, c.max_version);
    EXPECT_EQ(result.completed, c.completes);
    if (!c.completes) continue;
    EXPECT_EQ(result.version, TLS1_3_VERSION);
    EXPECT_EQ(result.alpn, c.chosen);
  }
}

}  // namespace
}  // namespace ostrel::http
