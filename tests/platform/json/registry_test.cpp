/*
 * Tests ClassRegistry, a process-wide map from a class name to its base name and its own property
 * names. Entries come either directly from registerClass or from a RecordDescriptor's
 * registerClass. Lookups of unknown names return empty results instead of failing, registering a
 * name again replaces its properties, and registration and lookup may run from several threads at
 * once.
 */
#include "platform/json/ClassRegistry.h"
#include "platform/json/Mapper.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using platform::json::ClassRegistry;
using platform::json::RecordDescriptor;

namespace {

class Registered {
    PLATFORM_JSON_PROPERTY(std::optional<std::string>, alpha, setAlpha)
    PLATFORM_JSON_PROPERTY(bool, beta, setBeta)
public:
    static const RecordDescriptor<Registered>& descriptor() {
        static const auto d = [] {
            RecordDescriptor<Registered> d("RegistryTestRecord");
            d.optional("alpha", &Registered::alpha_).optional("beta", &Registered::beta_).registerClass();
            return d;
        }();
        return d;
    }
};

// An empty base name means no base, so base() returns nullopt. Property names are kept per class,
// so Derived reports only "c" and not its base's "a" and "b".
TEST(ClassRegistry, DescribesOwnPropertiesAndBase) {
    ClassRegistry::registerClass("RegistryTestBase", "", {"a", "b"});
    ClassRegistry::registerClass("RegistryTestDerived", "RegistryTestBase", {"c"});
    ClassRegistry::registerClass("RegistryTestEmpty", "RegistryTestDerived", {});

    EXPECT_EQ(ClassRegistry::ownPropertyNames("RegistryTestDerived"), (std::set<std::string>{"c"}));
    EXPECT_EQ(ClassRegistry::base("RegistryTestDerived"), "RegistryTestBase");
    EXPECT_EQ(ClassRegistry::base("RegistryTestBase"), std::nullopt);
    EXPECT_TRUE(ClassRegistry::isRegistered("RegistryTestEmpty"));
    EXPECT_TRUE(ClassRegistry::ownPropertyNames("RegistryTestEmpty").empty());

    EXPECT_FALSE(ClassRegistry::isRegistered("RegistryTestUnknown"));
    EXPECT_TRUE(ClassRegistry::ownPropertyNames("RegistryTestUnknown").empty());
    EXPECT_EQ(ClassRegistry::base("RegistryTestUnknown"), std::nullopt);

    // A second registration replaces the earlier property set instead of adding to it.
    ClassRegistry::registerClass("RegistryTestBase", "", {"z"});
    EXPECT_EQ(ClassRegistry::ownPropertyNames("RegistryTestBase"), (std::set<std::string>{"z"}));
}

// Calling descriptor() is what registers the record, with kRecordBaseClass as its base. The
// registry holds a set of names, while propertyNames keeps the order in which they were declared.
TEST(ClassRegistry, RecordsRegisterWithTheirDescriptor) {
    Registered::descriptor();
    EXPECT_EQ(ClassRegistry::ownPropertyNames("RegistryTestRecord"), (std::set<std::string>{"alpha", "beta"}));
    EXPECT_EQ(ClassRegistry::base("RegistryTestRecord"), platform::json::kRecordBaseClass);
    EXPECT_EQ(Registered::descriptor().propertyNames(), (std::vector<std::string>{"alpha", "beta"}));
}

// Eight threads each re-register their own name 200 times with one different property. The size
// staying 1 shows that each registration replaces the last. Every thread also races on the first
// descriptor() call and on lookups of the record.
TEST(ClassRegistry, ConcurrentRegistrationAndLookup) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                std::string name = "RegistryTestThread" + std::to_string(t);
                ClassRegistry::registerClass(name, "RegistryTestBase", {"p" + std::to_string(i)});
                EXPECT_EQ(ClassRegistry::ownPropertyNames(name).size(), 1u);
                Registered::descriptor();
                EXPECT_TRUE(ClassRegistry::isRegistered("RegistryTestRecord"));
            }
        });
    }
    for (auto& th : threads) th.join();
}

} // namespace
