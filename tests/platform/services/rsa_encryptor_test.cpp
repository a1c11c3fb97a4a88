/*
 * Checks RSAStringEncryptor against a test key pair: output length for several input sizes, input
 * split into blocks of at most 245 bytes, fresh padding on every call, and the results for empty
 * text and bad keys. Every successful case is decrypted with the test key and compared to the
 * input.
 */
#include "platform/services/RSAStringEncryptor.h"

#include "TestKeys.h"

#include <gtest/gtest.h>

using platform::services::RSAStringEncryptor;

namespace {

const testing_support::TestRsaKey& key() {
    static const testing_support::TestRsaKey k;
    return k;
}

// Each block becomes 256 bytes of ciphertext, 344 Base64 characters; 246 bytes need two blocks,
// 512 bytes giving 684 characters, and 491 bytes need three, 768 bytes giving 1024.
TEST(RSAStringEncryptor, OutputGrowsByOneBlockPer245Bytes) {
    struct Case {
        std::size_t bytes;
        std::size_t base64Length;
    };
    const Case cases[] = {{1, 344}, {245, 344}, {246, 684}, {490, 684}, {491, 1024}};
    for (const auto& c : cases) {
        const std::string text(c.bytes, 'a');
        auto encrypted = RSAStringEncryptor::encryptString(text, key().publicKeyPEM());
        ASSERT_TRUE(encrypted) << c.bytes;
        EXPECT_EQ(encrypted->size(), c.base64Length) << c.bytes;
        EXPECT_EQ(encrypted->find('\n'), std::string::npos) << "Base64 without line breaks";
        EXPECT_EQ(key().decrypt(*encrypted), text) << c.bytes;
    }
}

TEST(RSAStringEncryptor, ACharacterAcrossTheBlockBoundaryComesBackWhole) {
    // 244 ASCII bytes, then "é" (2 bytes) straddles bytes 245 and 246.
    const std::string text = std::string(244, 'x') + "\xC3\xA9" + "nd";
    auto encrypted = RSAStringEncryptor::encryptString(text, key().publicKeyPEM());
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->size(), 684u);
    EXPECT_EQ(key().decrypt(*encrypted), text);
}

TEST(RSAStringEncryptor, EachEncryptionIsFreshlyPadded) {
    auto a = RSAStringEncryptor::encryptString("Jo", key().publicKeyPEM());
    auto b = RSAStringEncryptor::encryptString("Jo", key().publicKeyPEM());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

// Empty text yields an empty string rather than failure, while an empty or unparsable key yields
// nothing.
TEST(RSAStringEncryptor, EmptyTextAndBadKeys) {
    EXPECT_EQ(RSAStringEncryptor::encryptString("", key().publicKeyPEM()), std::string());
    EXPECT_FALSE(RSAStringEncryptor::encryptString("a", ""));
    EXPECT_FALSE(RSAStringEncryptor::encryptString("a", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"));
}

} // namespace
