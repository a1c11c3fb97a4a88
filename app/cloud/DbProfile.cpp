/*
 * Holds a user profile as a cloud record: plain text properties, two names stored only as their
 * RSA encryption, and a member-since date in milliseconds. The X-macro lists from the header
 * expand into the ordered attribute names, getters and setters, so one list drives registration,
 * key-value access and the DynamoDB attribute list. The constructor from a user copies the source
 * class's declared properties through this record's own setters, and that is where the names get
 * encrypted. setValueForKey routes the names through those setters too, so every copy by key
 * encrypts.
 */
#include "app/cloud/DbProfile.h"

#include "app/cloud/CloudSettings.h"
#include "core/FitbitRecords.h"
#include "platform/services/RSAStringEncryptor.h"

namespace derazidiro {

namespace {

constexpr const char* kDisplayNameAttribute = "displayName";
constexpr const char* kFullNameAttribute = "fullName";
constexpr const char* kMemberSinceAttribute = "memberSince";

// Empty text, and text the key cannot encrypt, leave the attribute none: nothing is written.
std::optional<std::string> encryptedName(const std::optional<std::string>& clearText) {
    // Absent or empty text returns none before any encryption is tried. The key is read from
    // settings on every call, so a changed setting applies to the next name that is set.
    if (!clearText || clearText->empty()) return std::nullopt;
    auto encrypted = platform::services::RSAStringEncryptor::encryptString(*clearText, profilePublicKey());
    // If the encryptor fails or returns empty ciphertext, the result is none rather than an empty
    // attribute.
    if (!encrypted || encrypted->empty()) return std::nullopt;
    return encrypted;
}

} // namespace

const std::vector<std::string>& DbProfile::attributeNames() {
    // Built once: device id and push token first, then the text lists with display name, full name
    // and member-since placed between them, which is the order dynamoDBAttributes follows.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out{kDeviceIdAttribute, kApnsTokenAttribute};
// #name turns an entry's first argument into its attribute string, so X(aboutMe, setAboutMe)
// pushes "aboutMe"; the setter argument is unused here.
#define DERAZIDIRO_PROFILE_NAME(name, setter) out.push_back(#name);
        DERAZIDIRO_PROFILE_TEXTS_BEFORE_NAME(DERAZIDIRO_PROFILE_NAME)
        out.push_back(kDisplayNameAttribute);
        DERAZIDIRO_PROFILE_TEXTS_BETWEEN_NAMES(DERAZIDIRO_PROFILE_NAME)
        out.push_back(kFullNameAttribute);
        DERAZIDIRO_PROFILE_TEXTS_BEFORE_MEMBER_SINCE(DERAZIDIRO_PROFILE_NAME)
        out.push_back(kMemberSinceAttribute);
        DERAZIDIRO_PROFILE_TEXTS_AFTER_MEMBER_SINCE(DERAZIDIRO_PROFILE_NAME)
#undef DERAZIDIRO_PROFILE_NAME
        return out;
    }();
    return names;
}

void DbProfile::registerClasses() {
    static const bool once = [] {
        const auto& names = attributeNames();
        // The registry receives the names as a set, so their order is lost there; only
        // dynamoDBAttributes keeps the vector's order.
        registerRecordClasses(kClassName, std::set<std::string>(names.begin(), names.end()));
        return true;
    }();
    (void)once;
}

DbProfile::DbProfile() { registerClasses(); }

DbProfile::DbProfile(const FitbitUser& user) : DbProfile() {
    const auto& descriptor = FitbitUser::descriptor(); // registers the profile's class
    // The bulk copy skips member-since, because the source holds a date while this record stores
    // milliseconds; the date is converted separately below.
    copyDeclaredProperties(descriptor.className(),
                           [&](const std::string& name) {
                               // If the descriptor has no value for a property, it passes a null
                               // value, which the text setters store as none.
                               return descriptor.valueForProperty(user, name).value_or(platform::Value());
                           },
                           {kMemberSinceAttribute});
    // The field is set only when this record answers to the key and the source reports a value; a
    // user with no date leaves memberSince_ none. For example, a date 1.5 s after 1970 stores
    // 1500.
    if (respondsToKey(kMemberSinceAttribute) && descriptor.valueForProperty(user, kMemberSinceAttribute)) {
        if (user.memberSince()) memberSince_ = millisecondsSince1970(*user.memberSince());
    }
}

std::shared_ptr<DbProfile> DbProfile::initWithObject(const FitbitUser& user) {
    return std::make_shared<DbProfile>(user);
}

void DbProfile::setDisplayName(const std::optional<std::string>& clearText) { displayName_ = encryptedName(clearText); }
void DbProfile::setFullName(const std::optional<std::string>& clearText) { fullName_ = encryptedName(clearText); }

platform::services::DynamoDBAttributes DbProfile::dynamoDBAttributes() const {
    platform::services::DynamoDBAttributes out;
    for (const auto& name : attributeNames()) {
        // Member-since becomes a number attribute and every other name a text attribute. A
        // property with no value is still appended, carrying a none attribute value.
        if (name == kMemberSinceAttribute) out.emplace_back(name, numberAttribute(memberSince_));
        else out.emplace_back(name, textAttribute(textFromValue(valueForKey(name))));
    }
    return out;
}

bool DbProfile::respondsToKey(const std::string& key) const {
    // A linear scan over the ordered names; the same list backs registration, so the registry and
    // this check agree.
    for (const auto& name : attributeNames())
        if (name == key) return true;
    return false;
}

platform::Value DbProfile::valueForKey(const std::string& key) const {
    if (key == kDeviceIdAttribute) return textValue(deviceId_);
    if (key == kApnsTokenAttribute) return textValue(apnsToken_);
    // Returns the names as stored, that is the Base64 ciphertext, never the clear text.
    if (key == kDisplayNameAttribute) return textValue(displayName_);
    if (key == kFullNameAttribute) return textValue(fullName_);
    if (key == kMemberSinceAttribute) return numberValue(memberSince_);
// Each list entry expands to one comparison; for example, key "city" returns textValue(city_).
#define DERAZIDIRO_PROFILE_GET(name, setter) if (key == #name) return textValue(name##_);
    DERAZIDIRO_PROFILE_TEXTS_BEFORE_NAME(DERAZIDIRO_PROFILE_GET)
    DERAZIDIRO_PROFILE_TEXTS_BETWEEN_NAMES(DERAZIDIRO_PROFILE_GET)
    DERAZIDIRO_PROFILE_TEXTS_BEFORE_MEMBER_SINCE(DERAZIDIRO_PROFILE_GET)
    DERAZIDIRO_PROFILE_TEXTS_AFTER_MEMBER_SINCE(DERAZIDIRO_PROFILE_GET)
#undef DERAZIDIRO_PROFILE_GET
    return {};
}

void DbProfile::setValueForKey(const platform::Value& value, const std::string& key) {
    if (key == kDeviceIdAttribute) return setDeviceId(textFromValue(value));
    if (key == kApnsTokenAttribute) return setApnsToken(textFromValue(value));
    // Going through setDisplayName encrypts whatever text arrives. A history copy reads the stored
    // ciphertext and so encrypts it a second time.
    if (key == kDisplayNameAttribute) return setDisplayName(textFromValue(value));
    if (key == kFullNameAttribute) return setFullName(textFromValue(value));
    // numberFromValue accepts a date (as milliseconds), decimal text, or any value with an integer
    // form.
    if (key == kMemberSinceAttribute) return setMemberSince(numberFromValue(value));
// A key matching no branch falls through every comparison and leaves the record unchanged.
#define DERAZIDIRO_PROFILE_SET(name, setter) if (key == #name) return setter(textFromValue(value));
    DERAZIDIRO_PROFILE_TEXTS_BEFORE_NAME(DERAZIDIRO_PROFILE_SET)
    DERAZIDIRO_PROFILE_TEXTS_BETWEEN_NAMES(DERAZIDIRO_PROFILE_SET)
    DERAZIDIRO_PROFILE_TEXTS_BEFORE_MEMBER_SINCE(DERAZIDIRO_PROFILE_SET)
    DERAZIDIRO_PROFILE_TEXTS_AFTER_MEMBER_SINCE(DERAZIDIRO_PROFILE_SET)
#undef DERAZIDIRO_PROFILE_SET
}

} // namespace derazidiro
