// The loader of the optional libraries: what it opens, what it binds, and that a backend's table
// is built once however many threads ask first.

#include "platform/runtime_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace BrevaneQZ::Platform {
namespace {

TEST(RuntimeLibrary, BindsWhatALibraryHasAndNothingElse) {
    const RuntimeLibrary libm("libm.so.6");
    ASSERT_TRUE(libm.loaded());
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(libm.bind(cosine, "cos"));
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_FALSE(libm.bind(cosine, "brevaneqz_no_such_function"));
    EXPECT_EQ(cosine, nullptr);

    // An empty name must not stand for the program itself, whose symbols are the host's.
    for (const char* soname : {"libbrevaneqz-missing.so.1", ""}) {
        const RuntimeLibrary missing(soname);
        EXPECT_FALSE(missing.loaded()) << soname;
        double (*function)(double) = [](double x) { return x; };
        EXPECT_FALSE(missing.bind(function, "cos")) << soname;
        EXPECT_EQ(function, nullptr) << soname;
    }
}

std::atomic<int> tablesBuilt{0};

struct CountingTable {
    explicit CountingTable(const std::vector<std::string>& sonames) : names(sonames) { ++tablesBuilt; }
    std::vector<std::string> names;
};

TEST(RuntimeLibraries, BuildsTheTableOnceFromTheNamesGivenUntilThen) {
    tablesBuilt = 0;
    RuntimeLibraries<CountingTable> libraries({"libfirst.so.1"});
    EXPECT_TRUE(libraries.replaceNames({"libsecond.so.2", "libthird.so.3"}));
    EXPECT_EQ(tablesBuilt, 0);

    std::vector<const CountingTable*> seen(8, nullptr);
    {
        std::vector<std::jthread> threads;
        for (auto& table : seen) threads.emplace_back([&libraries, &table] { table = &libraries.table(); });
    }
    EXPECT_EQ(tablesBuilt, 1);
    for (const CountingTable* table : seen) EXPECT_EQ(table, seen[0]);
    EXPECT_EQ(seen[0]->names, (std::vector<std::string>{"libsecond.so.2", "libthird.so.3"}));

    EXPECT_FALSE(libraries.replaceNames({"liblate.so.4"}));
    EXPECT_EQ(libraries.table().names, seen[0]->names);
    EXPECT_EQ(tablesBuilt, 1);
}

}  // namespace
}  // namespace BrevaneQZ::Platform
