/*
 * Makes a P-256 key and a certificate signed with that same key, then writes both to one PEM file.
 * The steps depend on their order: the signature covers the fields and extensions set before it,
 * so signing comes last and writing follows. A failure returns false with a message in error.
 */
#include "Certificate.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace emulator {

namespace {

// One deleter for four handle types, picked by overload; unique_ptr calls it only for a non-null
// pointer, so a failed fopen never reaches fclose.
struct Closer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(FILE* p) const { std::fclose(p); }
};

bool AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject, because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Closer> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext stores a copy, so ext stays owned here and is freed on return.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

bool WriteSelfSignedCertificate(const std::string& path, const std::string& ipAddress, std::string& error) {
  std::unique_ptr<EVP_PKEY, Closer> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, Closer> cert(X509_new());
  if (!key || !cert) {
    error = "cannot create a key";
    return false;
  }
  // Versions count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starts an hour in the past, so a client whose clock runs slightly behind still finds it valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Card printer"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ipAddress.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (!AddExtension(cert.get(), NID_subject_alt_name, "IP:" + ipAddress) ||
      !AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    error = "cannot make a certificate for " + ipAddress;
    return false;
  }
  std::unique_ptr<FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file || PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_X509(file.get(), cert.get()) != 1) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace emulator
