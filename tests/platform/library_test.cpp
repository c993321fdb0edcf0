/*
 * Loads a small shared library built beside the test program with pf_library_load, looks up its
 * export pf_test_answer with pf_library_entry, and gives it back with pf_library_release. Load
 * results tell a missing file apart from one that exists but is not a library. The search takes in
 * a directory set by pf_library_set_test_directory but not the current directory, and an absolute
 * path is used as given. pf_library_file_name maps a name in its .dll form to the host's file
 * name.
 */
#include "platform/library.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

// The test library is built beside the test program.
constexpr const char* test_library = "PfTestLibrary.dll";

fs::path built_library()
{
    // Names are written in their .dll form and mapped to the host's file name, so the same test
    // runs on every host.
    return fs::path(pf_executable_path()).parent_path() / pf_library_file_name(test_library);
}

class Library : public ::testing::Test {
  protected:
    // The test directory is cleared after each test so that a later load does not search this
    // test's temporary directory.
    void TearDown() override { pf_library_set_test_directory(nullptr); }
    pm_test::TempDir dir;
};

TEST_F(Library, LoadsByTheSystemsNameAndFindsItsEntryPoints)
{
    pf_library_t lib = 0;
    ASSERT_EQ(pf_library_load(test_library, &lib), PF_LIBRARY_OK);
    EXPECT_NE(lib, 0);
    void* address = nullptr;
    ASSERT_EQ(pf_library_entry(lib, "pf_test_answer", &address), PF_LIBRARY_OK);
    auto answer = reinterpret_cast<int (*)(int)>(address);
    // pf_test_answer adds 42, so 1 gives 43.
    EXPECT_EQ(answer(1), 43);
    int error = 0;
    // The library exports no such name, so the lookup fails with a null address and a nonzero
    // system error.
    EXPECT_EQ(pf_library_entry(lib, "GetNextInputModeName", &address, &error), PF_LIBRARY_NO_ENTRY);
    EXPECT_EQ(address, nullptr);
    EXPECT_NE(error, 0);
    EXPECT_TRUE(pf_library_release(lib));
    // A second release of the same handle reports false, and neither the released handle nor 0
    // serves lookups.
    EXPECT_FALSE(pf_library_release(lib));
    EXPECT_EQ(pf_library_entry(lib, "pf_test_answer", &address), PF_LIBRARY_NOT_OPEN);
    EXPECT_EQ(pf_library_entry(0, "pf_test_answer", &address), PF_LIBRARY_NOT_OPEN);
}

TEST_F(Library, AMissingLibraryAndABrokenOneAreToldApart)
{
    pf_library_t lib = 0;
    int error = 0;
    EXPECT_EQ(pf_library_load("NoSuchVendor.dll", &lib, &error), PF_LIBRARY_MISSING);
    EXPECT_EQ(lib, 0);
    EXPECT_NE(error, 0);
    // A text file under a library's file name exists but cannot be loaded: that is
    // PF_LIBRARY_INVALID, not MISSING.
    dir.write(pf_library_file_name("Broken.dll"), "not a library");
    pf_library_set_test_directory(dir.path().string().c_str());
    EXPECT_EQ(pf_library_load("Broken.dll", &lib), PF_LIBRARY_INVALID);
    EXPECT_EQ(pf_library_load("", &lib), PF_LIBRARY_MISSING);
    EXPECT_EQ(pf_library_load(nullptr, &lib), PF_LIBRARY_MISSING);
}

TEST_F(Library, LooksInTheTestDirectoryButNeverInTheCurrentOne)
{
    fs::copy_file(built_library(), dir.path() / pf_library_file_name("PfCopiedLibrary.dll"));
    pf_library_t lib = 0;
    auto saved = fs::current_path();
    fs::current_path(dir.path());
    // A bare name is not searched for in the current directory. The current directory is put back
    // straight away because the whole test program shares it.
    EXPECT_EQ(pf_library_load("PfCopiedLibrary.dll", &lib), PF_LIBRARY_MISSING);
    fs::current_path(saved);

    pf_library_set_test_directory(dir.path().string().c_str());
    ASSERT_EQ(pf_library_load("PfCopiedLibrary.dll", &lib), PF_LIBRARY_OK);
    void* address = nullptr;
    EXPECT_EQ(pf_library_entry(lib, "pf_test_answer", &address), PF_LIBRARY_OK);
    pf_library_release(lib);
    // An absolute name is taken as it is.
    ASSERT_EQ(
        pf_library_load((dir.path() / pf_library_file_name("PfCopiedLibrary.dll")).string().c_str(), &lib),
        PF_LIBRARY_OK);
    pf_library_release(lib);
}

TEST(LibraryNames, MapToTheHostsFileName)
{
    struct Case {
        const char* name;
        const char* posix;
    };
    const Case cases[] = {
        {"VornCANopen.dll", "VornCANopen.so"},
        {"PMAC.DLL", "PMAC.so"},
        {"lumicapt", "lumicapt"},
        {".dll", ".dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On a host other than Windows, a trailing .dll in either case becomes .so. A name without
        // the suffix, or one that is only the suffix, is kept.
        EXPECT_EQ(pf_library_file_name(c.name), pf_host_is_windows() ? c.name : c.posix);
    }
}

} // namespace
