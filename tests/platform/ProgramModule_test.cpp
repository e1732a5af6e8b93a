// A module of the program's own is found where the loader looks for the program's libraries
// (the build tree's run path here), whatever stands between the program and dlopen (the
// sanitizer build's interceptor among them), and a missing module or entry says so.
#include "config/KeyringModule.h"
#include "platform/ProgramModule.h"

#include <gtest/gtest.h>

namespace
{

struct ModuleCase {
    const char* name;
    const char* file;
    const char* entry;
    bool opened;
    bool hasEntry;
    const char* failureNames; // a word the loader's failure must hold; null: no failure
};

class ProgramModuleTest : public ::testing::TestWithParam<ModuleCase>
{
};

TEST_P(ProgramModuleTest, FindsTheModuleAndItsEntryOrSaysWhatIsMissing)
{
    const ModuleCase& c = GetParam();
    const platform::ModuleEntry found = platform::programModuleEntry(c.file, c.entry);
    EXPECT_EQ(found.opened, c.opened);
    EXPECT_EQ(found.address != nullptr, c.hasEntry);
    if (c.failureNames)
        EXPECT_TRUE(found.failure.contains(QLatin1String(c.failureNames))) << found.failure.toStdString();
    else
        EXPECT_TRUE(found.failure.isEmpty()) << found.failure.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    ProgramModule, ProgramModuleTest,
    ::testing::Values(ModuleCase{"KeyringModule", config::kKeyringModuleFile, config::kKeyringEntryPoint,
                                 true, true, nullptr},
                      ModuleCase{"MissingModule", "libquillpod-nothing-here.so", config::kKeyringEntryPoint,
                                 false, false, "libquillpod-nothing-here.so"},
                      ModuleCase{"MissingEntry", config::kKeyringModuleFile, "quillpod_no_such_entry", true,
                                 false, "quillpod_no_such_entry"}),
    support::caseName);

// The keyring module found through the loader is this build's: its table carries the ABI the
// core was built with.
TEST(ProgramModule, TheKeyringModulesTableIsThisBuilds)
{
    const platform::ModuleEntry found =
        platform::programModuleEntry(config::kKeyringModuleFile, config::kKeyringEntryPoint);
    ASSERT_NE(found.address, nullptr) << found.failure.toStdString();
    const config::KeyringBackend* backend = reinterpret_cast<config::KeyringEntryPoint>(found.address)();
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->abi, config::kKeyringAbi);
    EXPECT_NE(backend->start, nullptr);
}

} // namespace
