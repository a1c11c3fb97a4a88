/*
 * Generates a 2048-bit RSA key pair for each TestRsaKey object, hands out the public half as PEM
 * for the code under test to encrypt with, and decrypts that code's output with the private half.
 * The ciphertext arrives as one base64 string of RSA blocks laid end to end. decrypt decodes the
 * whole string, drops the bytes that padding adds, then decrypts each key-sized block on its own
 * with PKCS#1 v1.5 padding and joins the clear parts in order. Each object owns its EVP_PKEY and
 * cannot be copied.
 */
#pragma once
// RSA keys made at test time, and decryption of the encryptor's output with the private key.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class TestRsaKey {
public:
    TestRsaKey() : key_(EVP_RSA_gen(2048)) {}
    ~TestRsaKey() { EVP_PKEY_free(key_); }
    // Copying is deleted because the destructor frees key_, so two copies would free the same key.
    TestRsaKey(const TestRsaKey&) = delete;
    TestRsaKey& operator=(const TestRsaKey&) = delete;

    std::string publicKeyPEM() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* data = nullptr;
        // BIO_get_mem_data points into the BIO's own buffer, which has no terminating zero, so the
        // string is built from the returned length and copied out before BIO_free releases the
        // buffer.
        const long n = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(n));
        BIO_free(bio);
        return pem;
    }

    // Base64 of joined 256-byte blocks -> the joined clear bytes; none on any failure.
    std::optional<std::string> decrypt(const std::string& base64) const {
        // EVP_DecodeBlock writes 3 bytes for every 4 characters, so a buffer as long as the input
        // always has room.
        std::vector<unsigned char> joined(base64.size());
        const int n = EVP_DecodeBlock(joined.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                      static_cast<int>(base64.size()));
        if (n < 0) return std::nullopt;
        std::size_t length = static_cast<std::size_t>(n);
        // EVP_DecodeBlock counts each trailing '=' as a zero byte. For example, one 256-byte block
        // is 344 characters ending in "==", and it decodes to n = 258, so removing one byte per
        // '=' gives 256.
        for (std::size_t i = base64.size(); i > 0 && base64[i - 1] == '='; --i) --length; // padding
        // The block size is the modulus size in bytes, 256 for this key, and a length that is not
        // a multiple of it cannot be whole blocks.
        const std::size_t block = static_cast<std::size_t>(EVP_PKEY_get_size(key_));
        if (length % block != 0) return std::nullopt;
        std::string clear;
        for (std::size_t offset = 0; offset < length; offset += block) {
            // A new context is made for each block and freed before the result is checked, so an
            // early return leaks no context.
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
            // outLen starts at the buffer's capacity, and EVP_PKEY_decrypt sets it to the clear
            // length. With PKCS#1 padding that is at most 245 bytes for a 256-byte block.
            std::size_t outLen = block;
            std::vector<unsigned char> out(block);
            const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
                            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                            EVP_PKEY_decrypt(ctx, out.data(), &outLen, joined.data() + offset, block) > 0;
            EVP_PKEY_CTX_free(ctx);
            if (!ok) return std::nullopt;
            clear.append(reinterpret_cast<const char*>(out.data()), outLen);
        }
        return clear;
    }

private:
    EVP_PKEY* key_;
};

} // namespace testing_support
