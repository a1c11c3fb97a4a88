#pragma once
// The record mapper: plain record classes filled from JSON by exact property name.
//
// A record class declares its properties with PLATFORM_JSON_PROPERTY and describes them once
// in a static `descriptor()` (name, required or optional). The member type gives the kind:
//
//   std::optional<std::string>        text     (a JSON number becomes its decimal text)
//   std::optional<Number>             number   (a JSON text is read as a decimal number)
//   std::int64_t, float, bool         integer, float, boolean (a JSON text by its leading
//                                     numeric part; 0/false when it has none)
//   std::optional<platform::Date>     date     (a JSON text through the date hook; a text the
//                                     hook cannot read leaves the date empty)
//   std::shared_ptr<R>                nested record (R has its own descriptor)
//   std::vector<std::shared_ptr<R>>   array of records; wrapped in std::optional when "none"
//                                     must differ from "empty"
//   std::optional<platform::Dictionary>  the JSON object as property-list values
//
// JSON keys without a property are ignored. A missing or null optional property stays empty;
// a missing or null required one, a value of the wrong kind, or a number beyond the range of
// its property fails the decode, and a failing nested record or array element fails every
// record that holds it. Failures come back as an error object (kErrorDomain), never thrown.
// Input must be UTF-8 and is nested at most kMaxDepth levels.
//
// Descriptors are built once per class (thread-safe) and register the class with its
// property names in ClassRegistry. Decoding is reentrant; records are plain data.
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/json/ClassRegistry.h"
#include "platform/json/Number.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Declares a property `name()` / `setter(value)` backed by the member `name_`.
#define PLATFORM_JSON_PROPERTY(Type, name, setter)                                                  \
private:                                                                                            \
    Type name##_{};                                                                                 \
                                                                                                    \
public:                                                                                             \
    const Type& name() const { return name##_; }                                                    \
    void setter(Type value) { name##_ = std::move(value); }

namespace platform::json {

inline constexpr const char* kErrorDomain = "JSONMapperErrorDomain";
// The codes stay clear of 4 to 6, which callers read as Health store failures.
inline constexpr long kErrorBadJSON = 1;         // not JSON, not UTF-8, or not an object on top
inline constexpr long kErrorInvalidData = 2;     // a value of the wrong kind or out of range
inline constexpr long kErrorMissingProperty = 3; // a required property missing or null
inline constexpr long kErrorTooDeep = 7;         // nested deeper than the bound
// User-info key holding where the decode failed, such as "FitbitApiGetSleepLogListResponse.sleep[2].isMainSleep".
inline constexpr const char* kErrorKeyPathKey = "JSONMapperKeyPath";

inline constexpr int kMaxDepth = 64;
// Base-class name the records register under.
inline constexpr const char* kRecordBaseClass = "Record";

using DateHook = std::function<std::optional<platform::Date>(const std::string& text)>;

struct DecodeOptions {
    DateHook dateHook; // none: every date stays empty
    int maxDepth = kMaxDepth;
};

template <class T> struct DecodeResult {
    std::shared_ptr<T> record; // set exactly when error is not
    platform::ErrorRef error;
};

enum class PropertyKind { Text, Number, Integer, Float, Boolean, Date, Record, RecordArray, Dictionary };

struct PropertyInfo {
    std::string name;
    PropertyKind kind;
    bool required;
};

bool isValidUTF8(std::string_view bytes);

struct ParseResult {
    nlohmann::json value;
    platform::ErrorRef error;
};
// Reads JSON text: valid UTF-8, at most maxDepth levels of arrays and objects.
ParseResult parse(std::string_view utf8, int maxDepth = kMaxDepth);

// Where a decode is and what went wrong. Internal to descriptors.
class DecodeContext {
public:
    explicit DecodeContext(const DecodeOptions& options) : options_(options) {}
    const DecodeOptions& options() const { return options_; }

    // A property or class name; it must outlive the decode (descriptors' names do). The
    // path is spelled out only when a failure needs it.
    void push(const std::string& name) { path_.push_back({&name, 0}); }
    void pushIndex(std::size_t index) { path_.push_back({nullptr, index}); }
    void pop() { path_.pop_back(); }
    std::string keyPath() const;

    // Records the first failure and returns false, so callers can `return ctx.fail(...)`.
    bool fail(long code, const std::string& message);
    const platform::ErrorRef& error() const { return error_; }

private:
    const DecodeOptions& options_;
    struct Segment {
        const std::string* name; // none: an array index
        std::size_t index;
    };
    std::vector<Segment> path_;
    platform::ErrorRef error_;
};

namespace detail {

// Each converts one non-null JSON value into its property, or fails the context.
bool readText(const nlohmann::json& v, std::optional<std::string>& out, DecodeContext& ctx);
bool readNumber(const nlohmann::json& v, std::optional<Number>& out, DecodeContext& ctx);
bool readInteger(const nlohmann::json& v, std::int64_t& out, DecodeContext& ctx);
bool readFloat(const nlohmann::json& v, float& out, DecodeContext& ctx);
bool readBoolean(const nlohmann::json& v, bool& out, DecodeContext& ctx);
bool readDate(const nlohmann::json& v, std::optional<platform::Date>& out, DecodeContext& ctx);
bool readDictionary(const nlohmann::json& v, std::optional<platform::Dictionary>& out, DecodeContext& ctx);
bool expectObject(const nlohmann::json& v, DecodeContext& ctx);
bool expectArray(const nlohmann::json& v, DecodeContext& ctx);

platform::Value textValue(const std::optional<std::string>& v);
platform::Value numberValue(const std::optional<Number>& v);
platform::Value dateValue(const std::optional<platform::Date>& v);
platform::Value dictionaryValue(const std::optional<platform::Dictionary>& v);

template <class T> struct IsSharedPtr : std::false_type {};
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type { using element = T; };
template <class T> struct IsRecordVector : std::false_type {};
template <class T> struct IsRecordVector<std::vector<std::shared_ptr<T>>> : std::true_type { using element = T; };
template <class T> struct IsOptionalRecordVector : std::false_type {};
template <class T>
struct IsOptionalRecordVector<std::optional<std::vector<std::shared_ptr<T>>>> : std::true_type { using element = T; };

} // namespace detail

template <class R>
concept Record = requires(const R& r) {
    { R::descriptor().className() } -> std::convertible_to<std::string>;
};

template <class T> class RecordDescriptor {
public:
    explicit RecordDescriptor(std::string className, std::string baseClass = kRecordBaseClass)
        : className_(std::move(className)), baseClass_(std::move(baseClass)) {}

    template <class M> RecordDescriptor& required(std::string name, M T::*member) {
        return add(std::move(name), member, true);
    }
    template <class M> RecordDescriptor& optional(std::string name, M T::*member) {
        return add(std::move(name), member, false);
    }
    // Publishes the class and its own property names; call once the properties are added.
    RecordDescriptor& registerClass() {
        std::set<std::string> names;
        for (const auto& p : properties_) names.insert(p.info.name);
        ClassRegistry::registerClass(className_, baseClass_, std::move(names));
        return *this;
    }

    const std::string& className() const { return className_; }
    const std::string& baseClass() const { return baseClass_; }
    std::vector<PropertyInfo> properties() const {
        std::vector<PropertyInfo> out;
        for (const auto& p : properties_) out.push_back(p.info);
        return out;
    }
    std::vector<std::string> propertyNames() const {
        std::vector<std::string> out;
        for (const auto& p : properties_) out.push_back(p.info.name);
        return out;
    }

    // Fills `record` from a JSON object; false with the context's error on failure.
    bool fill(T& record, const nlohmann::json& object, DecodeContext& ctx) const {
        if (!object.is_object()) return detail::expectObject(object, ctx);
        for (const auto& p : properties_) {
            auto it = object.find(p.info.name);
            ctx.push(p.info.name);
            bool ok = true;
            if (it == object.end() || it->is_null()) {
                if (p.info.required) ok = ctx.fail(kErrorMissingProperty, "required property missing");
            } else {
                ok = p.read(record, *it, ctx);
            }
            ctx.pop();
            if (!ok) return false;
        }
        return true;
    }

    // The property's value as a property-list value (a nested record as its dictionary, an
    // array of records as an array of dictionaries, empty as null); none for an unknown name.
    std::optional<platform::Value> valueForProperty(const T& record, std::string_view name) const {
        for (const auto& p : properties_)
            if (p.info.name == name) return p.get(record);
        return std::nullopt;
    }
    // Every property that holds something, by name.
    platform::Dictionary toDictionary(const T& record) const {
        platform::Dictionary out;
        for (const auto& p : properties_) {
            auto v = p.get(record);
            if (!v.isNull()) out.emplace(p.info.name, std::move(v));
        }
        return out;
    }

private:
    struct Property {
        PropertyInfo info;
        std::function<bool(T&, const nlohmann::json&, DecodeContext&)> read;
        std::function<platform::Value(const T&)> get;
    };

    template <class R> static bool readRecord(std::shared_ptr<R>& out, const nlohmann::json& v, DecodeContext& ctx) {
        if (!detail::expectObject(v, ctx)) return false;
        auto r = std::make_shared<R>();
        if (!R::descriptor().fill(*r, v, ctx)) return false;
        out = std::move(r);
        return true;
    }
    template <class R>
    static bool readRecords(std::vector<std::shared_ptr<R>>& out, const nlohmann::json& v, DecodeContext& ctx) {
        if (!detail::expectArray(v, ctx)) return false;
        std::vector<std::shared_ptr<R>> items;
        items.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            ctx.pushIndex(i);
            std::shared_ptr<R> item;
            bool ok = readRecord(item, v[i], ctx);
            ctx.pop();
            if (!ok) return false;
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return true;
    }
    template <class R> static platform::Value recordValue(const std::shared_ptr<R>& r) {
        if (!r) return {};
        return platform::Value(R::descriptor().toDictionary(*r));
    }
    template <class R> static platform::Value recordsValue(const std::vector<std::shared_ptr<R>>& items) {
        platform::Array out;
        for (const auto& r : items) out.push_back(recordValue(r));
        return platform::Value(std::move(out));
    }

    template <class M> RecordDescriptor& add(std::string name, M T::*member, bool required) {
        Property p;
        p.info.name = std::move(name);
        p.info.required = required;
        if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            p.info.kind = PropertyKind::Text;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) { return detail::readText(v, t.*member, c); };
            p.get = [member](const T& t) { return detail::textValue(t.*member); };
        } else if constexpr (std::is_same_v<M, std::optional<Number>>) {
            p.info.kind = PropertyKind::Number;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) { return detail::readNumber(v, t.*member, c); };
            p.get = [member](const T& t) { return detail::numberValue(t.*member); };
        } else if constexpr (std::is_same_v<M, std::int64_t>) {
            p.info.kind = PropertyKind::Integer;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) { return detail::readInteger(v, t.*member, c); };
            p.get = [member](const T& t) { return platform::Value(static_cast<long long>(t.*member)); };
        } else if constexpr (std::is_same_v<M, float>) {
            p.info.kind = PropertyKind::Float;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) { return detail::readFloat(v, t.*member, c); };
            p.get = [member](const T& t) { return platform::Value(static_cast<double>(t.*member)); };
        } else if constexpr (std::is_same_v<M, bool>) {
            p.info.kind = PropertyKind::Boolean;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) { return detail::readBoolean(v, t.*member, c); };
            p.get = [member](const T& t) { return platform::Value(t.*member); };
        } else if constexpr (std::is_same_v<M, std::optional<platform::Date>>) {
            p.info.kind = PropertyKind::Date;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) { return detail::readDate(v, t.*member, c); };
            p.get = [member](const T& t) { return detail::dateValue(t.*member); };
        } else if constexpr (std::is_same_v<M, std::optional<platform::Dictionary>>) {
            p.info.kind = PropertyKind::Dictionary;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) { return detail::readDictionary(v, t.*member, c); };
            p.get = [member](const T& t) { return detail::dictionaryValue(t.*member); };
        } else if constexpr (detail::IsSharedPtr<M>::value) {
            using R = typename detail::IsSharedPtr<M>::element;
            static_assert(Record<R>, "a nested record needs a static descriptor()");
            p.info.kind = PropertyKind::Record;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) { return readRecord<R>(t.*member, v, c); };
            p.get = [member](const T& t) { return recordValue<R>(t.*member); };
        } else if constexpr (detail::IsRecordVector<M>::value) {
            using R = typename detail::IsRecordVector<M>::element;
            static_assert(Record<R>, "array elements need a static descriptor()");
            p.info.kind = PropertyKind::RecordArray;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) { return readRecords<R>(t.*member, v, c); };
            p.get = [member](const T& t) { return recordsValue<R>(t.*member); };
        } else if constexpr (detail::IsOptionalRecordVector<M>::value) {
            using R = typename detail::IsOptionalRecordVector<M>::element;
            static_assert(Record<R>, "array elements need a static descriptor()");
            p.info.kind = PropertyKind::RecordArray;
            p.read = [member](T& t, const nlohmann::json& v, DecodeContext& c) {
                std::vector<std::shared_ptr<R>> items;
                if (!readRecords<R>(items, v, c)) return false;
                t.*member = std::move(items);
                return true;
            };
            p.get = [member](const T& t) {
                const auto& items = t.*member;
                return items ? recordsValue<R>(*items) : platform::Value();
            };
        } else {
            static_assert(sizeof(M) == 0, "this member type is not a record property kind");
        }
        properties_.push_back(std::move(p));
        return *this;
    }

    std::string className_;
    std::string baseClass_;
    std::vector<Property> properties_;
};

namespace detail {
platform::ErrorRef notAnObjectError(const std::string& className);
}

// Decodes a record of class T from a parsed JSON object.
template <Record T> DecodeResult<T> decode(const nlohmann::json& object, const DecodeOptions& options = {}) {
    if (!object.is_object()) return {nullptr, detail::notAnObjectError(T::descriptor().className())};
    DecodeContext ctx(options);
    ctx.push(T::descriptor().className());
    auto record = std::make_shared<T>();
    if (!T::descriptor().fill(*record, object, ctx)) return {nullptr, ctx.error()};
    return {std::move(record), nullptr};
}

// Decodes a record of class T from UTF-8 JSON text or bytes.
template <Record T> DecodeResult<T> decode(std::string_view utf8, const DecodeOptions& options = {}) {
    auto parsed = parse(utf8, options.maxDepth);
    if (parsed.error) return {nullptr, parsed.error};
    return decode<T>(parsed.value, options);
}
template <Record T> DecodeResult<T> decode(const platform::Data& bytes, const DecodeOptions& options = {}) {
    return decode<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}
// Disambiguates string literals and std::string.
template <Record T> DecodeResult<T> decode(const std::string& utf8, const DecodeOptions& options = {}) {
    return decode<T>(std::string_view(utf8), options);
}
template <Record T> DecodeResult<T> decode(const char* utf8, const DecodeOptions& options = {}) {
    return decode<T>(std::string_view(utf8), options);
}

} // namespace platform::json
