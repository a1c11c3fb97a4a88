/*
 * Reads a PEM public key through an OpenSSL memory BIO, checks that it is an RSA key, sets PKCS #1
 * v1.5 padding on one encryption context, then encrypts the text in consecutive byte slices and
 * Base64-encodes the joined ciphertext. The three deleter structs let unique_ptr free the BIO, key
 * and context on every early return.
 */
#include "platform/services/RSAStringEncryptor.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

namespace platform::services {

namespace {

// PKCS #1 v1.5 padding takes at least 11 bytes of each block, so a 256-byte key leaves 245
// plaintext bytes per block.
constexpr std::size_t kPkcs1Overhead = 11;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

std::string base64(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return {};
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a closing NUL: 512
    // bytes need 4 * 171 + 1 = 685 characters; the resize then drops the NUL, and a negative
    // result leaves an empty string.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

} // namespace

std::optional<std::string> RSAStringEncryptor::encryptString(const std::string& text, const std::string& publicKeyPEM) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPEM.data(), static_cast<int>(publicKeyPEM.size())));
    if (!bio) return std::nullopt;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return std::nullopt;
    const int keyBytes = EVP_PKEY_get_size(key.get());
    // A key no larger than the overhead would give a block size of zero, and the loop below would
    // never advance.
    if (keyBytes <= static_cast<int>(kPkcs1Overhead)) return std::nullopt;
    const std::size_t blockSize = static_cast<std::size_t>(keyBytes) - kPkcs1Overhead;

    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return std::nullopt;

    std::vector<unsigned char> joined;
    // Empty text skips the loop, so joined stays empty and the result is an empty string, not
    // none.
    for (std::size_t offset = 0; offset < text.size(); offset += blockSize) {
        const std::size_t n = std::min(blockSize, text.size() - offset);
        // outLen goes in as the buffer's capacity and comes back as the bytes written, so it is
        // reset for each block.
        std::size_t outLen = static_cast<std::size_t>(keyBytes);
        std::vector<unsigned char> block(outLen);
        if (EVP_PKEY_encrypt(ctx.get(), block.data(), &outLen,
                             reinterpret_cast<const unsigned char*>(text.data() + offset), n) <= 0)
            return std::nullopt;
        joined.insert(joined.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(outLen));
    }
    return base64(joined);
}

} // namespace platform::services
