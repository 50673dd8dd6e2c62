#include "http/tls.hpp"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "files/file_io.hpp"
#include "http/openssl_handles.hpp"

namespace ostrel::http {
namespace {

using Bytes = std::vector<unsigned char>;

// ALPN wire form, in the order the server prefers.
constexpr std::array<unsigned char, 12> kAlpnProtocols = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

StartupError failure(std::string cause) { return StartupError{{}, {std::move(cause)}}; }

// The text of the first error the TLS library queued; the queue is left empty.
StartupError library_failure(std::string_view when_unqueued) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return failure(std::string(when_unqueued));
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return failure(text.data());
}

tl::expected<std::string, StartupError> read_whole_file(const std::filesystem::path& path) {
  auto content = files::file_io::read_whole_file(path.string());
  if (!content) {
    return tl::unexpected(
        StartupError{{}, {fmt::format("failed to read from file `{}`", path.string()), std::move(content.error())}});
  }
  return std::move(*content);
}

std::optional<Bytes> decode_base64(std::string_view text) {
  const Base64Ptr decoder(EVP_ENCODE_CTX_new());
  if (!decoder) return std::nullopt;
  EVP_DecodeInit(decoder.get());
  Bytes bytes(text.size() + 3);
  int updated = 0;
  int finished = 0;
  if (EVP_DecodeUpdate(decoder.get(), bytes.data(), &updated, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(decoder.get(), bytes.data() + updated, &finished) < 0) {
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(updated + finished));
  return bytes;
}

// One "-----BEGIN <label>-----" ... "-----END <label>-----" section. `der` is empty when the section is
// unterminated or its body is not base64.
struct PemSection {
  std::string label;
  std::optional<Bytes> der;
};

std::string_view trimmed(std::string_view line) {
  constexpr std::string_view kSpace = " \t\r\v\f";
  const auto first = line.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::string_view> begin_label(std::string_view line) {
  constexpr std::string_view kPrefix = "-----BEGIN ";
  constexpr std::string_view kSuffix = "-----";
  if (line.size() < kPrefix.size() + kSuffix.size() || !line.starts_with(kPrefix) || !line.ends_with(kSuffix)) {
    return std::nullopt;
  }
  return line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size());
}

// Text outside the sections is ignored, as PEM files often carry a readable description.
std::vector<PemSection> pem_sections(std::string_view text) {
  std::vector<PemSection> sections;
  std::optional<PemSection> open;
  std::string end_line;
  std::string body;
  while (!text.empty()) {
    const auto line_end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, line_end));
    text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
    if (open) {
      if (line == end_line) {
        open->der = decode_base64(body);
        sections.push_back(std::move(*open));
        open.reset();
        continue;
      }
      if (!line.starts_with("-----")) {
        body.append(line).push_back('\n');
        continue;
      }
      sections.push_back(std::move(*open));
      open.reset();
    }
    if (const auto label = begin_label(line)) {
      open = PemSection{std::string(*label), std::nullopt};
      end_line = fmt::format("-----END {}-----", *label);
      body.clear();
    }
  }
  if (open) sections.push_back(std::move(*open));
  return sections;
}

X509Ptr decode_certificate(const Bytes& der) {
  const unsigned char* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (cursor != der.data() + der.size()) return nullptr;
  return certificate;
}

tl::expected<std::vector<X509Ptr>, StartupError> certificate_chain(std::string_view pem) {
  std::vector<X509Ptr> chain;
  for (const PemSection& section : pem_sections(pem)) {
    if (section.label != "CERTIFICATE") continue;
    X509Ptr certificate = section.der ? decode_certificate(*section.der) : nullptr;
    if (!certificate) {
      ERR_clear_error();
      return tl::unexpected(failure("invalid certificate PEM section"));
    }
    chain.push_back(std::move(certificate));
  }
  if (chain.empty()) return tl::unexpected(failure("no certificates found in certificate file"));
  return chain;
}

// The section's label chooses the decoder; whatever does not decode to one whole key is no key.
KeyPtr decode_private_key(const Bytes& der, const char* structure, const char* key_type) {
  EVP_PKEY* decoded = nullptr;
  const DecoderPtr decoder(
      OSSL_DECODER_CTX_new_for_pkey(&decoded, "DER", structure, key_type, EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!decoder) return nullptr;
  const unsigned char* cursor = der.data();
  std::size_t remaining = der.size();
  const bool decoded_ok = OSSL_DECODER_from_data(decoder.get(), &cursor, &remaining) == 1;
  KeyPtr key(decoded);
  if (!decoded_ok || remaining != 0) return nullptr;
  return key;
}

KeyPtr decode_private_key(const PemSection& section) {
  if (!section.der) return nullptr;
  if (section.label == "PRIVATE KEY") return decode_private_key(*section.der, "PrivateKeyInfo", nullptr);
  if (section.label == "RSA PRIVATE KEY") return decode_private_key(*section.der, "type-specific", "RSA");
  if (section.label == "EC PRIVATE KEY") return decode_private_key(*section.der, "type-specific", "EC");
  return nullptr;
}

tl::expected<KeyPtr, StartupError> the_private_key(std::string_view pem) {
  std::vector<KeyPtr> keys;
  for (const PemSection& section : pem_sections(pem)) {
    if (KeyPtr key = decode_private_key(section)) keys.push_back(std::move(key));
  }
  // Sections that did not decode were skipped; their errors are no one's concern.
  ERR_clear_error();
  if (keys.size() != 1) return tl::unexpected(failure("private key format not supported"));
  return std::move(keys.front());
}

int select_alpn(SSL* /*ssl*/, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                unsigned int offered_length, void* /*arg*/) {
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_length, kAlpnProtocols.data(), kAlpnProtocols.size(), offered,
                            offered_length) != OPENSSL_NPN_NEGOTIATED) {
    // No common protocol: go on without ALPN and let the HTTP layer tell the protocol from the first bytes.
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

tl::expected<void, StartupError> use_credentials(SSL_CTX* ctx, const std::vector<X509Ptr>& chain, EVP_PKEY* key) {
  if (SSL_CTX_use_certificate(ctx, chain.front().get()) != 1) {
    return tl::unexpected(library_failure("certificate refused"));
  }
  for (auto issuer = std::next(chain.begin()); issuer != chain.end(); ++issuer) {
    if (SSL_CTX_add1_chain_cert(ctx, issuer->get()) != 1) {
      return tl::unexpected(library_failure("chain certificate refused"));
    }
  }
  if (SSL_CTX_use_PrivateKey(ctx, key) != 1) return tl::unexpected(library_failure("private key refused"));
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return tl::unexpected(library_failure("private key does not match the certificate"));
  }
  return {};
}

tl::expected<SslCtxPtr, StartupError> server_context(const std::vector<X509Ptr>& chain, EVP_PKEY* key) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return tl::unexpected(library_failure("failed to create the TLS context"));
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1) {
    return tl::unexpected(library_failure("TLS 1.3 refused"));
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  // Buffers of idle connections go back to the allocator: the device has little memory.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
  // A record is read with one system call, not its header and then its body.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  // A client that ends its side without close_notify may still read: its connection stays writable,
  // so that the answers to what it sent go out. Requests and bodies carry their own lengths, so a
  // cut-off one is still told from a whole one.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_alpn_select_cb(ctx.get(), select_alpn, nullptr);
  return use_credentials(ctx.get(), chain, key).map([&ctx] { return std::move(ctx); });
}

}  // namespace


tl::expected<TlsConfig, StartupError> TlsConfig::load(const std::filesystem::path& cert_path,
                                                      const std::filesystem::path& key_path) {
  auto cert_pem = read_whole_file(cert_path);
  if (!cert_pem) return tl::unexpected(std::move(cert_pem.error()));
  auto key_pem = read_whole_file(key_path);
  if (!key_pem) return tl::unexpected(std::move(key_pem.error()));

  // The library's queue is per thread; start clean so that a reported error is one of ours.
  ERR_clear_error();
  auto chain = certificate_chain(*cert_pem);
  if (!chain) return tl::unexpected(std::move(chain.error()));
  auto key = the_private_key(*key_pem);
  if (!key) return tl::unexpected(std::move(key.error()));
  auto ctx = server_context(*chain, key->get());
  if (!ctx) return tl::unexpected(std::move(ctx.error()));
  return TlsConfig(std::shared_ptr<SSL_CTX>(std::move(*ctx)));
}

}  // namespace ostrel::http
