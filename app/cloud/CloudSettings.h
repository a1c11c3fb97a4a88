#pragma once
// Settings of the cloud records: the identity pool, the region and the public key that
// protects profile names. Each is a configuration value whose default is the built-in one.
#include <string>

namespace derazidiro {

inline constexpr const char* kCloudRegion = "us-east-1";
inline constexpr const char* kIdentityPoolIdSetting = "cognito.identity_pool_id";
inline constexpr const char* kDefaultIdentityPoolId = "us-east-1:7c6c8baf-4ea8-4029-9369-dd88890674c7";
// PEM text; in derazidiro.conf, which holds one line per key, write its line breaks as \n.
inline constexpr const char* kProfilePublicKeySetting = "cloud.profile_public_key";
inline constexpr const char* kDefaultProfilePublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA0UT1vCA+ebisWK60Yb+1\n"
    "nIgl6DUzSx19UEMyPvETbLZvaMpqUOSi9Ba2GxHDmVE33xt7DoF7c2mvaoCEKN8s\n"
    "EFcDSwfBYwYMtJzR1ERyrxyTRLMn06iJ7yT8iWUPharJ0xv2w11mHTFE3sko6xz+\n"
    "up0iPXHbS5M0QPnvpI2Tw5fNYkWYQOxoYteHcrrC7unRfcE6SYzB6TdRrhy4kFJe\n"
    "a+MxFf4yd3qRQ9W4oy0HNg1F335w4hKzp4vBtbh5Di2Ei4SIJBXmsKOb8Hr1yw97\n"
    "9KyYNXtShiK2/bWzbRuVgTJs5mQdhPB1GTRIKBZzqUNzUcwkzj7xNPS/Lf1mxLp8\n"
    "mQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

std::string cloudIdentityPoolId();
std::string profilePublicKey();

} // namespace derazidiro
