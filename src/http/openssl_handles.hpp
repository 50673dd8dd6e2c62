// Owned OpenSSL handles, each freed by the library's own function for its type.
#pragma once

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "c_handle.hpp"

namespace ostrel::http {

using BioPtr = CHandle<BIO, BIO_free>;
using KeyPtr = CHandle<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = CHandle<X509, X509_free>;
using X509ExtensionPtr = CHandle<X509_EXTENSION, X509_EXTENSION_free>;
using SslCtxPtr = CHandle<SSL_CTX, SSL_CTX_free>;
using SslPtr = CHandle<SSL, SSL_free>;
using DecoderPtr = CHandle<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>;
using Base64Ptr = CHandle<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free>;

}  // namespace ostrel::http
