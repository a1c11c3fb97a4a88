#pragma once
// The profile records: the Fitbit profile of this installation's user in
// "production.Vadurur.profiles" and one more item per manual sync in
// "production.Vadurur.profiles_history" (keyed by device id and time).
// The display and full names are never kept in clear: their setters store the RSA encryption
// of the text (Base64), or none when the text is empty or cannot be encrypted.
#include "app/cloud/DbRecord.h"
#include "app/cloud/HistoryRecord.h"

#include <memory>
#include <vector>

namespace derazidiro {

class FitbitUser;

// The plain text properties, in declaration order, around the two encrypted names and the
// member-since number (see DbProfile's attribute order).
#define DERAZIDIRO_PROFILE_TEXTS_BEFORE_NAME(X)                                                   \
    X(aboutMe, setAboutMe) X(avatar, setAvatar) X(avatar150, setAvatar150) X(city, setCity)           \
    X(country, setCountry) X(dateOfBirth, setDateOfBirth)
#define DERAZIDIRO_PROFILE_TEXTS_BETWEEN_NAMES(X)                                                 \
    X(distanceUnit, setDistanceUnit) X(encodedId, setEncodedId) X(foodsLocale, setFoodsLocale)
#define DERAZIDIRO_PROFILE_TEXTS_BEFORE_MEMBER_SINCE(X)                                           \
    X(gender, setGender) X(glucoseUnit, setGlucoseUnit) X(height, setHeight) X(heightUnit, setHeightUnit) \
    X(locale, setLocale)
#define DERAZIDIRO_PROFILE_TEXTS_AFTER_MEMBER_SINCE(X)                                            \
    X(nickname, setNickname) X(offsetFromUTCMillis, setOffsetFromUTCMillis)                           \
    X(startDayOfWeek, setStartDayOfWeek) X(state, setState) X(strideLengthRunning, setStrideLengthRunning) \
    X(strideLengthWalking, setStrideLengthWalking) X(timezone, setTimezone) X(waterUnit, setWaterUnit) \
    X(weight, setWeight) X(weightUnit, setWeightUnit)

class DbProfile : public InstallationRecord<DbProfile> {
public:
    static constexpr const char* kClassName = "DbProfile";
    static constexpr const char* kTableSuffix = "profiles";

    DbProfile();
    // The profile's properties under the same names; member since in milliseconds (none when
    // the profile has no date); device id and push token are left to the caller.
    explicit DbProfile(const FitbitUser& user);
    static std::shared_ptr<DbProfile> initWithObject(const FitbitUser& user);

    // Stored encrypted: displayName() reads the Base64 text.
    const std::optional<std::string>& displayName() const { return displayName_; }
    void setDisplayName(const std::optional<std::string>& clearText);
    const std::optional<std::string>& fullName() const { return fullName_; }
    void setFullName(const std::optional<std::string>& clearText);
    const std::optional<std::int64_t>& memberSince() const { return memberSince_; }
    void setMemberSince(std::optional<std::int64_t> v) { memberSince_ = v; }

#define DERAZIDIRO_PROFILE_ACCESSORS(name, setter)                                                \
    const std::optional<std::string>& name() const { return name##_; }                              \
    void setter(std::optional<std::string> v) { name##_ = std::move(v); }
    DERAZIDIRO_PROFILE_TEXTS_BEFORE_NAME(DERAZIDIRO_PROFILE_ACCESSORS)
    DERAZIDIRO_PROFILE_TEXTS_BETWEEN_NAMES(DERAZIDIRO_PROFILE_ACCESSORS)
    DERAZIDIRO_PROFILE_TEXTS_BEFORE_MEMBER_SINCE(DERAZIDIRO_PROFILE_ACCESSORS)
    DERAZIDIRO_PROFILE_TEXTS_AFTER_MEMBER_SINCE(DERAZIDIRO_PROFILE_ACCESSORS)
#undef DERAZIDIRO_PROFILE_ACCESSORS

    platform::services::DynamoDBAttributes dynamoDBAttributes() const override;
    bool respondsToKey(const std::string& key) const override;
    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;

    // The attribute names in declaration order.
    static const std::vector<std::string>& attributeNames();
    static void registerClasses();

private:
    std::optional<std::string> displayName_, fullName_;
    std::optional<std::int64_t> memberSince_;
#define DERAZIDIRO_PROFILE_MEMBER(name, setter) std::optional<std::string> name##_;
    DERAZIDIRO_PROFILE_TEXTS_BEFORE_NAME(DERAZIDIRO_PROFILE_MEMBER)
    DERAZIDIRO_PROFILE_TEXTS_BETWEEN_NAMES(DERAZIDIRO_PROFILE_MEMBER)
    DERAZIDIRO_PROFILE_TEXTS_BEFORE_MEMBER_SINCE(DERAZIDIRO_PROFILE_MEMBER)
    DERAZIDIRO_PROFILE_TEXTS_AFTER_MEMBER_SINCE(DERAZIDIRO_PROFILE_MEMBER)
#undef DERAZIDIRO_PROFILE_MEMBER
};

using DbProfile_History = HistoryRecord<DbProfile>;

} // namespace derazidiro
