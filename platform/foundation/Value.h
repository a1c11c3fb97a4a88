#pragma once
// A property-list value: what the defaults store keeps, what user-info dictionaries carry
// and what "%@" can describe. Values are immutable once built and safe to share between
// threads; objects travel as shared pointers to Describable.
#include "platform/foundation/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// Anything that can say what it is, for "%@" and for dictionaries that hold objects.
class Describable {
public:
    virtual ~Describable() = default;
    virtual std::string description() const = 0;
};

class Value;
using Data = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using ObjectRef = std::shared_ptr<const Describable>;

class Value {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, Data, Array,
                                 Dictionary, ObjectRef>;

    Value() = default;
    Value(bool v) : v_(v) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) : v_(static_cast<std::int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(Date v) : v_(v) {}
    Value(Data v) : v_(std::move(v)) {}
    Value(Array v) : v_(std::move(v)) {}
    Value(Dictionary v) : v_(std::move(v)) {}
    Value(ObjectRef v) : v_(std::move(v)) {}
    template <class T>
        requires std::is_base_of_v<Describable, T>
    Value(std::shared_ptr<T> v) : v_(ObjectRef(std::move(v))) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    template <class T> const T* get() const { return std::get_if<T>(&v_); }

    // Lenient readers in the manner of a defaults store: numbers and booleans convert
    // into each other, strings "YES"/"true"/digits count; anything else gives the fallback.
    bool boolValue(bool fallback = false) const;
    std::int64_t integerValue(std::int64_t fallback = 0) const;
    double doubleValue(double fallback = 0) const;

    const Storage& storage() const { return v_; }
    bool operator==(const Value& other) const;

    // How the value prints through "%@": strings bare, numbers shortest, dates as Date,
    // arrays and dictionaries in the platform's bracketed property-list style.
    std::string description() const;

private:
    Storage v_;
};

std::string describeNumber(double v);

// A JSON value as a property-list value: booleans, whole numbers, other numbers, texts,
// arrays and objects keep their kind; null becomes the empty value.
Value valueFromJSON(const nlohmann::json& json);

} // namespace platform
