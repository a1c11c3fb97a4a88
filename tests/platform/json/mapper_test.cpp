/*
 * Tests the JSON mapper, which decodes text into records described by a RecordDescriptor. Each
 * test record class builds one static descriptor that lists its required and optional properties
 * by member pointer and registers its class name. pj::decode then converts each JSON value into
 * the member's type and returns either a record or an error with a domain, a code and a key path.
 * A parameterized table covers the conversion rules for each property kind. Further tests cover
 * required properties, nested records, dates through the DecodeOptions hook, rejected input,
 * nesting depth, the raw parser and Number's decimal text.
 */
#include "platform/json/Mapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::Value;
using platform::json::DecodeOptions;
using platform::json::Number;
using platform::json::RecordDescriptor;
namespace pj = platform::json;

namespace {

// Leaf is the nested record used by Holder and Kinds. Its own class name never appears in a key
// path: a failure inside it shows up under the outer property, as in "TestHolder.leaf.name".
class Leaf {
    PLATFORM_JSON_PROPERTY(std::optional<std::string>, name, setName)
    PLATFORM_JSON_PROPERTY(std::int64_t, count, setCount)
public:
    static const RecordDescriptor<Leaf>& descriptor() {
        // The descriptor is a function-local static built by an immediately called lambda, so it
        // is built and registered once, on the first call. C++ makes that first initialization
        // thread-safe, and every later call returns the same object.
        static const auto d = [] {
            RecordDescriptor<Leaf> d("TestLeaf");
            // Because name is required, a missing or null name fails the whole decode with
            // kErrorMissingProperty. Because count is optional, it keeps 0 when absent, as
            // leaves[0] shows in FillsNestedRecordsAndArraysInOrder.
            d.required("name", &Leaf::name_).optional("count", &Leaf::count_).registerClass();
            return d;
        }();
        return d;
    }
};

// One optional property of every kind.
class Kinds {
    // The std::optional members stay empty when their key is absent. The plain int64, float and
    // bool members keep their zero default, which toDictionary still reports as a value.
    PLATFORM_JSON_PROPERTY(std::optional<std::string>, text, setText)
    PLATFORM_JSON_PROPERTY(std::optional<Number>, number, setNumber)
    PLATFORM_JSON_PROPERTY(std::int64_t, integer, setInteger)
    PLATFORM_JSON_PROPERTY(float, real, setReal)
    PLATFORM_JSON_PROPERTY(bool, flag, setFlag)
    PLATFORM_JSON_PROPERTY(std::optional<platform::Date>, date, setDate)
    PLATFORM_JSON_PROPERTY(std::shared_ptr<Leaf>, leaf, setLeaf)
    PLATFORM_JSON_PROPERTY(std::optional<std::vector<std::shared_ptr<Leaf>>>, leaves, setLeaves)
    PLATFORM_JSON_PROPERTY(std::optional<platform::Dictionary>, dict, setDict)
public:
    static const RecordDescriptor<Kinds>& descriptor() {
        static const auto d = [] {
            RecordDescriptor<Kinds> d("TestKinds");
            // All nine properties are optional, so "{}" decodes, and each conversion case sets
            // just one of them by its JSON name.
            d.optional("text", &Kinds::text_)
                .optional("number", &Kinds::number_)
                .optional("integer", &Kinds::integer_)
                .optional("real", &Kinds::real_)
                .optional("flag", &Kinds::flag_)
                .optional("date", &Kinds::date_)
                .optional("leaf", &Kinds::leaf_)
                .optional("leaves", &Kinds::leaves_)
                .optional("dict", &Kinds::dict_)
                .registerClass();
            return d;
        }();
        return d;
    }
};

// leaves is required and leaf is optional, so "{}" fails on leaves while a null leaf is accepted.
// This makes Holder the record for checking how failures inside nested records and array elements
// report their path.
class Holder {
    PLATFORM_JSON_PROPERTY(std::shared_ptr<Leaf>, leaf, setLeaf)
    PLATFORM_JSON_PROPERTY(std::vector<std::shared_ptr<Leaf>>, leaves, setLeaves)
public:
    static const RecordDescriptor<Holder>& descriptor() {
        static const auto d = [] {
            RecordDescriptor<Holder> d("TestHolder");
            d.optional("leaf", &Holder::leaf_).required("leaves", &Holder::leaves_).registerClass();
            return d;
        }();
        return d;
    }
};

// Dates in these tests: "day N" is N days after the epoch; anything else is unreadable.
DecodeOptions testOptions() {
    DecodeOptions o;
    // The hook receives the JSON text of a date property. "day 2" gives 86400 * 2 = 172800
    // seconds, the value the table expects, and any text not starting with "day " gives nullopt,
    // which the decode stores as an empty date instead of failing.
    o.dateHook = [](const std::string& s) -> std::optional<platform::Date> {
        if (s.rfind("day ", 0) == 0) return platform::Date::fromTimeIntervalSince1970(86400.0 * std::stoi(s.substr(4)));
        return std::nullopt;
    };
    return o;
}

// Reduces a Value to one "kind:text" string so a table entry can state the expected result. The
// checks run in order, so an int64 reports "int" and never reaches the double check. Doubles and
// dates print through decimalText, so 42.0 comes out as "double:42". Anything unmatched gives "?".
std::string describe(const Value& v) {
    if (v.isNull()) return "null";
    if (auto s = v.get<std::string>()) return "text:" + *s;
    if (auto i = v.get<std::int64_t>()) return "int:" + std::to_string(*i);
    if (auto d = v.get<double>()) return "double:" + pj::decimalText(*d);
    if (auto b = v.get<bool>()) return *b ? "bool:true" : "bool:false";
    if (auto dt = v.get<platform::Date>()) return "date:" + pj::decimalText(dt->timeIntervalSince1970());
    if (v.is<platform::Dictionary>()) return "dict";
    if (v.is<platform::Array>()) return "array";
    return "?";
}

struct ConversionCase {
    const char* property;
    const char* json;     // the property's JSON value
    const char* expected; // describe() of the stored value, or "FAIL"
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, StoresOrFails) {
    const auto& c = GetParam();
    // The property sits next to an unknown "ignored" key holding an array and an object, as in
    // {"text": 180, "ignored": [1, {}]}. Every case therefore also checks that unknown keys are
    // skipped, nested contents included.
    std::string body = std::string("{\"") + c.property + "\": " + c.json + ", \"ignored\": [1, {}]}";
    auto result = pj::decode<Kinds>(body, testOptions());
    if (std::string(c.expected) == "FAIL") {
        ASSERT_FALSE(result.record);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain(), pj::kErrorDomain);
        EXPECT_EQ(result.error->code(), pj::kErrorInvalidData);
        // Where the failure is known, it names the property (an overflowing number is
        // refused while reading the text, before any property is looked at).
        auto path = result.error->userInfo().find(pj::kErrorKeyPathKey);
        if (path != result.error->userInfo().end()) {
            // rfind(prefix, 0) == 0 holds only when the path starts with "TestKinds.<property>",
            // so further segments may follow it.
            EXPECT_EQ(path->second.get<std::string>()->rfind(std::string("TestKinds.") + c.property, 0), 0u);
        }
        return;
    }
    // The error's description is streamed only when the assertion fails, and a success must leave
    // the error empty.
    ASSERT_TRUE(result.record) << result.error->description();
    EXPECT_FALSE(result.error);
    // valueForProperty turns the stored member back into a Value. A float member therefore
    // describes as "double:1.5", an empty optional as "null", and a nested record as "dict".
    auto v = Kinds::descriptor().valueForProperty(*result.record, c.property);
    ASSERT_TRUE(v);
    EXPECT_EQ(describe(*v), c.expected);
}

// Rules shown by the cases: text accepts any scalar but re-prints numbers, so 2.5e-7 becomes
// "2.5e-07"; number keeps integer apart from fraction, so 42.0 stays a double; integer truncates
// toward zero and fails beyond the int64 range; real fails beyond the float range, as with 1e39;
// flag treats numbers as nonzero-is-true and reads texts such as "Yes" or "7up" as true and "no"
// or "" as false. An unquoted 1e400 fails for every kind, while the quoted "1e400" reads as 0 for
// number.
INSTANTIATE_TEST_SUITE_P(Rules, ConversionTest, ::testing::Values(
    // text
    ConversionCase{"text", "\"a b\"", "text:a b"},
    ConversionCase{"text", "180.3", "text:180.3"},
    ConversionCase{"text", "180", "text:180"},
    ConversionCase{"text", "-7", "text:-7"},
    ConversionCase{"text", "18446744073709551615", "text:18446744073709551615"},
    ConversionCase{"text", "2.5e-7", "text:2.5e-07"},
    ConversionCase{"text", "true", "text:true"},
    ConversionCase{"text", "null", "null"},
    ConversionCase{"text", "[\"a\"]", "FAIL"},
    ConversionCase{"text", "{}", "FAIL"},
    ConversionCase{"text", "1e400", "FAIL"},
    // number
    ConversionCase{"number", "42", "int:42"},
    ConversionCase{"number", "42.5", "double:42.5"},
    ConversionCase{"number", "42.0", "double:42"},
    ConversionCase{"number", "\"61.25\"", "double:61.25"},
    ConversionCase{"number", "\" 7 \"", "int:7"},
    ConversionCase{"number", "\"-12\"", "int:-12"},
    // A text reads as its leading number, as the platform reads it; nothing readable is 0.
    ConversionCase{"number", "\"72.5kg\"", "double:72.5"},
    ConversionCase{"number", "\"12kg\"", "int:12"},
    ConversionCase{"number", "\"  -3e2x\"", "double:-300"},
    ConversionCase{"number", "\"\"", "int:0"},
    ConversionCase{"number", "\"n/a\"", "int:0"},
    ConversionCase{"number", "\"1e400\"", "int:0"},
    ConversionCase{"number", "1e400", "FAIL"},
    ConversionCase{"number", "-1e400", "FAIL"},
    ConversionCase{"number", "[]", "FAIL"},
    ConversionCase{"number", "false", "int:0"},
    // integer
    ConversionCase{"integer", "228", "int:228"},
    ConversionCase{"integer", "\"228VSR\"", "int:228"},
    ConversionCase{"integer", "\"  -15 km\"", "int:-15"},
    ConversionCase{"integer", "\"VSR228\"", "int:0"},
    ConversionCase{"integer", "\"12.9\"", "int:12"},
    ConversionCase{"integer", "12.9", "int:12"},
    ConversionCase{"integer", "-12.9", "int:-12"},
    ConversionCase{"integer", "9223372036854775807", "int:9223372036854775807"},
    ConversionCase{"integer", "-9223372036854775808", "int:-9223372036854775808"},
    ConversionCase{"integer", "9223372036854775808", "FAIL"},
    ConversionCase{"integer", "\"99999999999999999999\"", "FAIL"},
    ConversionCase{"integer", "1e19", "FAIL"},
    ConversionCase{"integer", "true", "int:1"},
    ConversionCase{"integer", "null", "int:0"},
    ConversionCase{"integer", "{\"a\":1}", "FAIL"},
    // float
    ConversionCase{"real", "1.5", "double:1.5"},
    ConversionCase{"real", "\"2.5 Kilometer\"", "double:2.5"},
    ConversionCase{"real", "\"km\"", "double:0"},
    ConversionCase{"real", "3", "double:3"},
    ConversionCase{"real", "1e39", "FAIL"},
    ConversionCase{"real", "\"-1e39\"", "FAIL"},
    ConversionCase{"real", "[1.5]", "FAIL"},
    // boolean
    ConversionCase{"flag", "true", "bool:true"},
    ConversionCase{"flag", "0", "bool:false"},
    ConversionCase{"flag", "2", "bool:true"},
    ConversionCase{"flag", "\"Yes\"", "bool:true"},
    ConversionCase{"flag", "\"true\"", "bool:true"},
    ConversionCase{"flag", "\"T\"", "bool:true"},
    ConversionCase{"flag", "\"7up\"", "bool:true"},
    ConversionCase{"flag", "\"0\"", "bool:false"},
    ConversionCase{"flag", "\"no\"", "bool:false"},
    ConversionCase{"flag", "\"false\"", "bool:false"},
    ConversionCase{"flag", "\"\"", "bool:false"},
    ConversionCase{"flag", "[]", "FAIL"},
    // date (through the hook)
    ConversionCase{"date", "\"day 2\"", "date:172800"},
    ConversionCase{"date", "\"yesterday\"", "null"},
    ConversionCase{"date", "12", "null"},
    ConversionCase{"date", "{}", "FAIL"},
    ConversionCase{"date", "[\"day 2\"]", "FAIL"},
    // nested record, array of records, dictionary
    ConversionCase{"leaf", "{\"name\": \"x\"}", "dict"},
    ConversionCase{"leaf", "\"x\"", "FAIL"},
    ConversionCase{"leaf", "[{\"name\": \"x\"}]", "FAIL"},
    ConversionCase{"leaves", "[]", "array"},
    ConversionCase{"leaves", "{\"name\": \"x\"}", "FAIL"},
    ConversionCase{"leaves", "[\"x\"]", "FAIL"},
    ConversionCase{"leaves", "[null]", "FAIL"},
    ConversionCase{"dict", "{\"a\": [1, 2.5, \"b\", null, {\"c\": true}]}", "dict"},
    ConversionCase{"dict", "[]", "FAIL"},
    ConversionCase{"dict", "{\"a\": 1e400}", "FAIL"}));

// A missing, null or differently cased required key fails with kErrorMissingProperty. A failure
// inside a nested record or array element fails the outer decode, and the path names each step, so
// element 1 of leaves gives "TestHolder.leaves[1].name". A bad optional value nested inside still
// fails, but with kErrorInvalidData.
TEST(MapperRequired, MissingOrNullRequiredFailsAndPropagatesToTheTop) {
    struct Case {
        const char* json;
        long code;
        const char* path; // empty when the decode succeeds
    } cases[] = {
        {R"({"leaves": []})", 0, ""},
        {R"({"leaves": [{"name": "a"}, {"name": null}]})", pj::kErrorMissingProperty, "TestHolder.leaves[1].name"},
        {R"({"leaves": [{"name": "a"}, {"count": 3}]})", pj::kErrorMissingProperty, "TestHolder.leaves[1].name"},
        {R"({"leaf": {"count": 1}, "leaves": []})", pj::kErrorMissingProperty, "TestHolder.leaf.name"},
        {R"({"leaf": {"name": "a", "count": []}, "leaves": []})", pj::kErrorInvalidData, "TestHolder.leaf.count"},
        {R"({"leaf": null, "leaves": []})", 0, ""},
        {R"({})", pj::kErrorMissingProperty, "TestHolder.leaves"},
        {R"({"leaves": null})", pj::kErrorMissingProperty, "TestHolder.leaves"},
        {R"({"Leaves": []})", pj::kErrorMissingProperty, "TestHolder.leaves"}, // letter case counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = pj::decode<Holder>(c.json);
        if (c.code == 0) {
            ASSERT_TRUE(r.record);
            EXPECT_FALSE(r.error);
            continue;
        }
        EXPECT_FALSE(r.record);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain(), pj::kErrorDomain);
        EXPECT_EQ(r.error->code(), c.code);
        // at() throws when the key path entry is absent, so every failing case here must carry a
        // path, and that path must also appear in the localized description.
        EXPECT_EQ(*r.error->userInfo().at(pj::kErrorKeyPathKey).get<std::string>(), c.path);
        EXPECT_NE(r.error->localizedDescription().find(c.path), std::string::npos);
    }
}

// "3 items" reads as 3 by the leading-number rule, the "extra" key is skipped, and array elements
// keep their JSON order.
TEST(MapperRecords, FillsNestedRecordsAndArraysInOrder) {
    auto r = pj::decode<Holder>(R"({"leaf": {"name": "top", "count": "3 items", "extra": 1},
                                    "leaves": [{"name": "a"}, {"name": "b", "count": 2}]})");
    ASSERT_TRUE(r.record);
    ASSERT_TRUE(r.record->leaf());
    EXPECT_EQ(r.record->leaf()->name(), "top");
    EXPECT_EQ(r.record->leaf()->count(), 3);
    ASSERT_EQ(r.record->leaves().size(), 2u);
    EXPECT_EQ(r.record->leaves()[0]->name(), "a");
    EXPECT_EQ(r.record->leaves()[0]->count(), 0);
    EXPECT_EQ(r.record->leaves()[1]->count(), 2);
}

// toDictionary lists "integer" because 0 counts as a value, but omits the empty "text". An unknown
// property name gives no value rather than an error.
TEST(MapperRecords, MissingOptionalPropertiesStayEmpty) {
    auto r = pj::decode<Kinds>("{}", testOptions());
    ASSERT_TRUE(r.record);
    const auto& k = *r.record;
    EXPECT_FALSE(k.text());
    EXPECT_FALSE(k.number());
    EXPECT_EQ(k.integer(), 0);
    EXPECT_EQ(k.real(), 0.0f);
    EXPECT_FALSE(k.flag());
    EXPECT_FALSE(k.date());
    EXPECT_FALSE(k.leaf());
    EXPECT_FALSE(k.leaves());
    EXPECT_FALSE(k.dict());
    EXPECT_TRUE(Kinds::descriptor().toDictionary(k).count("integer")); // 0 is a value
    EXPECT_FALSE(Kinds::descriptor().toDictionary(k).count("text"));
    EXPECT_FALSE(Kinds::descriptor().valueForProperty(k, "nosuch"));
}

// The dictionary keeps each nested value with its JSON kind: an integer as int64, a fraction as
// double, null as null, and arrays and objects as platform::Array and platform::Dictionary.
TEST(MapperRecords, DictionaryKeepsTheObject) {
    auto r = pj::decode<Kinds>(R"({"dict": {"n": 3, "f": 2.5, "s": "x", "z": null, "l": [true], "o": {"k": "v"}}})");
    ASSERT_TRUE(r.record);
    const auto& d = *r.record->dict();
    EXPECT_EQ(*d.at("n").get<std::int64_t>(), 3);
    EXPECT_EQ(*d.at("f").get<double>(), 2.5);
    EXPECT_EQ(*d.at("s").get<std::string>(), "x");
    EXPECT_TRUE(d.at("z").isNull());
    EXPECT_EQ(*d.at("l").get<platform::Array>()->at(0).get<bool>(), true);
    EXPECT_EQ(*d.at("o").get<platform::Dictionary>()->at("k").get<std::string>(), "v");
}

// Without testOptions no date hook is set, so "day 2" leaves date empty while the decode still
// succeeds and fills the other properties.
TEST(MapperRecords, WithoutDateHookDatesStayEmpty) {
    auto r = pj::decode<Kinds>(R"({"date": "day 2", "text": "t"})");
    ASSERT_TRUE(r.record);
    EXPECT_FALSE(r.record->date());
    EXPECT_EQ(r.record->text(), "t");
}

// Anything that is not one whole JSON object of valid UTF-8 fails with kErrorBadJSON. This covers
// an empty body, HTML, a truncated object, trailing text, a top-level array, string or null, and
// bad byte sequences in either a value or a key.
TEST(MapperInput, RefusesWhatIsNotAJsonObject) {
    struct Case {
        std::string body;
        long code;
    } cases[] = {
        {"", pj::kErrorBadJSON},
        {"<html>Bad gateway</html>", pj::kErrorBadJSON},
        {"{\"text\": \"a\"", pj::kErrorBadJSON},
        {"{\"text\": \"a\"} trailing", pj::kErrorBadJSON},
        {"[{\"text\": \"a\"}]", pj::kErrorBadJSON},
        {"\"text\"", pj::kErrorBadJSON},
        {"null", pj::kErrorBadJSON},
        {"{\"text\": \"caf\xC3\"}", pj::kErrorBadJSON},         // truncated sequence
        {"{\"text\": \"\xFF\xFE\"}", pj::kErrorBadJSON},         // never UTF-8
        {"{\"text\": \"\xC0\xAF\"}", pj::kErrorBadJSON},         // overlong
        {"{\"text\": \"\xED\xA0\x80\"}", pj::kErrorBadJSON},     // surrogate
        {"{\"ignored\xE9\": 1}", pj::kErrorBadJSON},             // Latin-1 in a key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = pj::decode<Kinds>(c.body);
        EXPECT_FALSE(r.record);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain(), pj::kErrorDomain);
        EXPECT_EQ(r.error->code(), c.code);
        // The description never echoes the input, so it stays printable whatever arrived.
        EXPECT_TRUE(pj::isValidUTF8(r.error->localizedDescription()));
        EXPECT_EQ(r.error->localizedDescription().find("Bad gateway"), std::string::npos);
    }
}

TEST(MapperInput, AcceptsMultibyteTextAndBytes) {
    std::string body = "{\"text\": \"Zo\xC3\xAB \xF0\x9F\x8F\x83 \\u00e9\"}";
    auto r = pj::decode<Kinds>(platform::Data(body.begin(), body.end()));
    ASSERT_TRUE(r.record);
    EXPECT_EQ(r.record->text(), "Zo\xC3\xAB \xF0\x9F\x8F\x83 \xC3\xA9");
}

// For example, nested(3) yields {"dict": {"deep": [[1]]}}: the record, the dict object and two
// arrays, four containers in all.
std::string nested(int levels) {
    // The record and "dict" objects, then levels - 1 arrays: levels + 1 containers in all.
    std::string open, close;
    for (int i = 1; i < levels; ++i) { open += "[" ; close += "]"; }
    return "{\"dict\": {\"deep\": " + open + "1" + close + "}}";
}

TEST(MapperInput, NestingIsBounded) {
    // nested(kMaxDepth - 1) holds exactly kMaxDepth containers and must pass. nested(kMaxDepth)
    // holds one more and must fail with kErrorTooDeep.
    auto atBound = pj::decode<Kinds>(nested(pj::kMaxDepth - 1));
    EXPECT_TRUE(atBound.record) << (atBound.error ? atBound.error->description() : "");
    auto beyond = pj::decode<Kinds>(nested(pj::kMaxDepth));
    EXPECT_FALSE(beyond.record);
    ASSERT_TRUE(beyond.error);
    EXPECT_EQ(beyond.error->code(), pj::kErrorTooDeep);

    // Deep input far beyond the bound fails cleanly instead of exhausting the stack.
    std::string hostile = "{\"dict\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
    auto r = pj::decode<Kinds>(hostile);
    EXPECT_FALSE(r.record);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), pj::kErrorTooDeep);

    // maxDepth in DecodeOptions replaces the default bound. The Holder body nests the record, the
    // leaves array and a Leaf object, three containers, so a limit of 2 fails and a limit of 3
    // passes.
    DecodeOptions shallow;
    shallow.maxDepth = 2;
    EXPECT_TRUE(pj::decode<Holder>(R"({"leaves": [{"name": "a"}]})", shallow).error);
    shallow.maxDepth = 3;
    EXPECT_FALSE(pj::decode<Holder>(R"({"leaves": [{"name": "a"}]})", shallow).error);
}

// The reader builds the same document as the JSON library's own parser: every kind of
// value, containers in arrays and objects, and a repeated key keeping its last value.
TEST(MapperInput, ParseBuildsTheWholeDocument) {
    const std::string text = R"({"a": [1, -2, 3.5, 18446744073709551615, "t", true, false, null,
        {"in": [[], {}, [{"x": "y"}]]}], "o": {"k": {"deep": [0]}}, "dup": 1, "dup": "last", "": ""})";
    // pj::parse returns the raw nlohmann::json value, so the document can be compared with the
    // library's own parse. The cases include a repeated key and an empty key with an empty value.
    auto parsed = pj::parse(text);
    ASSERT_FALSE(parsed.error);
    EXPECT_EQ(parsed.value, nlohmann::json::parse(text));
    EXPECT_EQ(parsed.value["dup"], "last");

    // Unlike decode, parse accepts any top-level JSON value, scalars and arrays included.
    for (const char* scalar : {"7", "\"s\"", "null", "[]"}) {
        auto top = pj::parse(scalar);
        EXPECT_FALSE(top.error) << scalar;
        EXPECT_EQ(top.value, nlohmann::json::parse(scalar)) << scalar;
    }
    // On failure the returned value stays null. 1e999 fails here too, which matches the overflow
    // refusal seen while the mapper reads text.
    for (const char* broken : {"{\"a\": [1, }", "{\"a\": 1e999}", "", "{} x"}) {
        auto bad = pj::parse(broken);
        EXPECT_TRUE(bad.error) << broken;
        EXPECT_TRUE(bad.value.is_null()) << broken;
    }
}

TEST(MapperInput, ErrorCodesStayClearOfHealthStoreCodes) {
    for (long code : {pj::kErrorBadJSON, pj::kErrorInvalidData, pj::kErrorMissingProperty, pj::kErrorTooDeep})
        EXPECT_TRUE(code < 4 || code > 6) << code;
}

// fromDecimalText accepts an optional sign, digits, an optional fraction and an optional exponent.
// It rejects hex, "nan", empty text, repeated signs or dots, a bare exponent and overflow, while
// underflow such as 1e-400 becomes 0. isInteger follows the text form rather than the value, so
// "1e3" is not an integer. A value beyond int64, such as 12345678901234567890, is held as a double
// and prints the digits of that double.
TEST(Number, DecimalTextAndConversions) {
    struct Case {
        const char* text;
        const char* expected; // stringValue, or "" for none
        bool integer;
    } cases[] = {
        {"12", "12", true},        {"-0", "0", true},          {"+5", "5", true},
        {"1.50", "1.5", false},    {".5", "0.5", false},       {"1e3", "1000", false},
        {"1E-2", "0.01", false},   {"12345678901234567890", "12345678901234567168", false},
        {"1e-400", "0", false},    {"1e400", "", false},       {"abc", "", false},
        {"1.2.3", "", false},      {"--1", "", false},         {"1e", "", false},
        {"0x10", "", false},       {"", "", false},            {"nan", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto n = Number::fromDecimalText(c.text);
        if (std::string(c.expected).empty()) {
            EXPECT_FALSE(n);
            continue;
        }
        ASSERT_TRUE(n);
        EXPECT_EQ(n->stringValue(), c.expected);
        EXPECT_EQ(n->isInteger(), c.integer);
    }
    // int64Value truncates toward zero and clamps values out of range, so 1e30 gives INT64_MAX.
    EXPECT_EQ(Number(12.9).int64Value(), 12);
    EXPECT_EQ(Number(-12.9).int64Value(), -12);
    EXPECT_EQ(Number(1e30).int64Value(), INT64_MAX);
    EXPECT_EQ(Number(std::int64_t{7}).doubleValue(), 7.0);
    // decimalText prints 180.3 with no trailing digits and switches to exponent form for large
    // values such as 1e20.
    EXPECT_EQ(pj::decimalText(180.3), "180.3");
    EXPECT_EQ(pj::decimalText(1e20), "1e+20");
}

} // namespace
