// Windows' bounds on key paths, and key trees as deep as those bounds allow.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "platform/registry.h"

namespace {

const LSTATUS kRefused = static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
const LSTATUS kDone = static_cast<LSTATUS>(ERROR_SUCCESS);

// A path of `levels` names below the root, each `nameLength` characters long.
std::wstring KeyPath(size_t levels, size_t nameLength = 1)
{
    std::wstring path;
    for (size_t level = 0; level < levels; ++level) {
        if (level != 0) {
            path.push_back(L'\\');
        }
        path.append(nameLength, static_cast<wchar_t>(L'a' + level % 26));
    }
    return path;
}

struct LimitCase {
    const char* name;
    std::wstring path;
    bool accepted;
};

void PrintTo(const LimitCase& value, std::ostream* out)
{
    *out << value.name;
}

class RegistryKeyLimitTest : public testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override
    {
        platform::ResetRegistry();
    }
    void TearDown() override
    {
        platform::ResetRegistry();
        EXPECT_EQ(platform::OpenRegistryKeyCount(), 0u);
    }
};

// Creating, setting and opening agree: within the bounds everything works;
// beyond them every call answers ERROR_INVALID_PARAMETER and creates nothing.
TEST_P(RegistryKeyLimitTest, CreatingAndOpeningFollowWindowsBounds)
{
    const std::wstring& path = GetParam().path;
    const LSTATUS expected = GetParam().accepted ? kDone : kRefused;
    EXPECT_EQ(platform::CheckRegistryKeyPath(path), expected);
    EXPECT_EQ(platform::CreateRegistryKey(path), expected);
    EXPECT_EQ(platform::SetRegistryDword(path, L"N", 7), expected);

    HKEY key = nullptr;
    EXPECT_EQ(platform::OpenRegistryKeyByPath(path, &key), GetParam().accepted ? kDone : kRefused);
    if (key != nullptr) {
        EXPECT_EQ(RegCloseKey(key), kDone);
    }
    // Relative to an open key, its own depth counts too.
    const size_t split = path.find(L'\\');
    if (split != std::wstring::npos) {
        ASSERT_EQ(platform::CreateRegistryKey(path.substr(0, split)), kDone);
        HKEY top = nullptr;
        ASSERT_EQ(platform::OpenRegistryKeyByPath(path.substr(0, split), &top), kDone);
        DWORD size = 0;
        const std::string below(path.begin() + static_cast<std::ptrdiff_t>(split) + 1, path.end());
        EXPECT_EQ(RegGetValueA(top, below.c_str(), "N", RRF_RT_ANY, nullptr, nullptr, &size),
                  GetParam().accepted ? kDone : kRefused);
        EXPECT_EQ(RegCloseKey(top), kDone);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RegistryKeyLimitTest,
    testing::Values(LimitCase{"depth 512", KeyPath(512), true}, LimitCase{"depth 513", KeyPath(513), false},
                    LimitCase{"depth 100000", KeyPath(100000), false},
                    LimitCase{"name of 255", L"Software\\" + KeyPath(1, 255), true},
                    LimitCase{"name of 256", L"Software\\" + KeyPath(1, 256), false},
                    LimitCase{"deep name of 256", KeyPath(300) + L"\\" + KeyPath(1, 256) + L"\\x", false},
                    LimitCase{"empty names do not count", L"\\\\" + KeyPath(512) + L"\\\\", true}));

// Runs work on a thread with a small stack: deep enough recursion overflows it.
void OnSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Deleting, resetting and closing the last handle of the deepest trees the
// bounds allow take a small, fixed amount of stack, however deep the tree.
TEST(RegistryDeepTreeTest, IsDeletedResetAndReleasedWithoutRecursion)
{
    platform::ResetRegistry();
    const std::wstring deepest = KeyPath(512);
    for (wchar_t top = L'a'; top < L'a' + 4; ++top) {
        std::wstring path = deepest;
        path[0] = top;
        ASSERT_EQ(platform::SetRegistryDword(path, L"N", 1), kDone);
    }
    HKEY held = nullptr;
    ASSERT_EQ(platform::OpenRegistryKeyByPath(L"b\\b", &held), kDone);

    OnSmallStack([&] {
        EXPECT_TRUE(platform::DeleteRegistryKey(L"a"));
        EXPECT_TRUE(platform::DeleteRegistryKey(L"b"));
        platform::ResetRegistry();
        // The held key and the 510 levels below it go with its last handle.
        EXPECT_EQ(RegCloseKey(held), kDone);
    });
    HKEY key = nullptr;
    EXPECT_EQ(platform::OpenRegistryKeyByPath(L"c", &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0u);
}

} // namespace
