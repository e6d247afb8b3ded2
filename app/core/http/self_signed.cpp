/*
 * Generates an RSA key, fills in a certificate around its public half, signs that with the private
 * half and returns both as PEM text; a separate helper hashes DER bytes. OpenSSL objects are held
 * by smart pointers, so a failed step can throw and still release what was made before it.
 */
#include "app/core/http/self_signed.h"

#include <QCryptographicHash>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace parvolan {

namespace {

// BIO uses BIO_free_all because BIO_free returns int and would not match this void signature.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

void check(bool ok, const char* step) {
    if (!ok)
        throw std::runtime_error(std::string("Cannot make the device certificate: ") + step);
}

QByteArray drain(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // Copies the bytes, since data points into memory that goes with the BIO.
    return QByteArray(data, int(length));
}

} // namespace

SelfSignedIdentity makeSelfSignedIdentity(const SelfSignedRequest& request) {
    KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    check(context && EVP_PKEY_keygen_init(context.get()) > 0, "key context");
    check(EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), request.rsaBits) > 0, "key size");
    EVP_PKEY* rawKey = nullptr;
    check(EVP_PKEY_keygen(context.get(), &rawKey) > 0, "key");
    Key key(rawKey);

    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    BIGNUM* rawSerial = nullptr;
    check(BN_dec2bn(&rawSerial, request.serialDecimal.constData()) > 0, "serial");
    Number serial(rawSerial);
    // Fills the certificate's own serial field, so the returned pointer must not be freed.
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr, "validity");
    // The cast comes first so the product is computed in long: 3650 days give 315,360,000 seconds.
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(request.validDays) * 24 * 3600) != nullptr, "validity");
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray commonName = request.commonName.toUtf8();
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.constData()), -1, -1, 0) == 1,
          "subject");
    // Copies the name, so the common name must already be in it.
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    // Signing comes last because the signature covers every field set above; success returns its
    // size, not 1.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    Bio keyOut(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PKCS8PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    Bio certOut(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(certOut.get(), cert.get()) == 1, "certificate PEM");
    return {drain(keyOut.get()), drain(certOut.get())};
}

QString certificateFingerprint(const QByteArray& der) {
    // Hashes the bytes as given: PEM text must be decoded to DER first.
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

} // namespace parvolan
