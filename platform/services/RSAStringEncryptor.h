#pragma once
// RSA string encryptor on OpenSSL: encrypts UTF-8 text with an RSA public key given as PEM
// text (SubjectPublicKeyInfo, "-----BEGIN PUBLIC KEY-----") using PKCS #1 v1.5 padding.
// The text's bytes are cut into blocks of (key size - 11) bytes (245 for a 2048-bit key),
// each block is encrypted on its own, the results (key size bytes each, 256 for 2048 bits)
// are joined and returned as Base64 without line breaks. Blocks cut bytes, not characters:
// a character may straddle two blocks, and the receiver joins the decrypted blocks first.
// Empty text gives empty text. A key that cannot be read, or a failed encryption, gives none.
// Pure function, thread-safe.
#include <optional>
#include <string>

namespace platform::services {

class RSAStringEncryptor {
public:
    static std::optional<std::string> encryptString(const std::string& text, const std::string& publicKeyPEM);
};

} // namespace platform::services
