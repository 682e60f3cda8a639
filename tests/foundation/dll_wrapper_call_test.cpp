// The wrapper's typed call: the entry point is called through its exact
// signature when the DLL holds it, and the default answers when it does not.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "foundation/dll_wrapper.h"

namespace {

// Counts the calls of both local functions. Its address also serves as the instance that AddTwice
// hands out. The tests share it, so each sets it back to zero first.
int g_calls = 0;
const void* g_released = nullptr;

// Answers in two ways, through the reference and through the result, so a test can tell that both
// the reference and the value came through the call intact.
int32_t AddTwice(void*& instance, const int32_t& value)
{
    ++g_calls;
    instance = &g_calls;
    return value * 2;
}

void Release(const void* instance)
{
    ++g_calls;
    g_released = instance;
}

// A loader that "loads" a table of local functions; absent names fail as the
// platform's would (127).
class TableLoader : public IDllLoader {
public:
    // The table plays the part of the DLL's exports: a name that is not a key counts as an entry
    // the DLL lacks.
    explicit TableLoader(std::map<std::string, FARPROC> table) : table_(std::move(table)) {}
    DWORD LoadDll(const std::wstring&, DWORD, HMODULE* module) override
    {
        *module = reinterpret_cast<HMODULE>(this);
        // Zero means success. The loader's own address serves as the module handle, which makes it
        // non-null without any library being loaded.
        return 0;
    }
    DWORD GetFunctionAddress(HMODULE, const std::string& name, FARPROC* address) override
    {
        const auto found = table_.find(name);
        *address = found == table_.end() ? nullptr : found->second;
        return found == table_.end() ? 127 : 0;
    }
    DWORD FreeDll(HMODULE) override { return 0; }

private:
    std::map<std::string, FARPROC> table_;
};

class CallingWrapper : public DllWrapper {
public:
    // Both entries are requested as optional, so a table without them still gives a wrapper, and
    // the absent case can be tested on the calls themselves. No logger is passed.
    CallingWrapper(std::map<std::string, FARPROC> table)
        : DllWrapper(nullptr, std::make_unique<TableLoader>(std::move(table)), L"engine.dll",
                     {{"Add", false}, {"Release", false}})
    {
    }
    int32_t Add(void*& instance, const int32_t& value) const
    {
        // The value after the name is the answer for an absent entry; the arguments follow it. No
        // test here expects -7 from AddTwice, so it shows that the function was not called.
        return Call<int32_t (*)(void*&, const int32_t&)>("Add", int32_t{-7}, instance, value);
    }
    // With a void signature there is no default to pass: an absent entry makes this do nothing.
    void Free(const void* instance) const { Call<void (*)(const void*)>("Release", instance); }
    int32_t AddDirectly(void*& instance, const int32_t& value) const
    {
        // Unlike Call, Entry has no default to fall back on and throws std::out_of_range when the
        // name was not resolved.
        return Entry<int32_t (*)(void*&, const int32_t&)>("Add")(instance, value);
    }
    // The resolve-once form: the entries looked up here, called through the
    // pointers later.
    struct Resolved {
        // Either pointer may be null, which is how an absent entry is kept until the call.
        int32_t (*add)(void*&, const int32_t&);
        void (*release)(const void*);
    };
    Resolved Resolve() const
    {
        return {Find<int32_t (*)(void*&, const int32_t&)>("Add"), Find<void (*)(const void*)>("Release")};
    }
    // Static, since the pointers are all it needs: CallEntry makes the null check that Call makes
    // by name.
    static int32_t AddThrough(const Resolved& entries, void*& instance, const int32_t& value)
    {
        return CallEntry(entries.add, int32_t{-7}, instance, value);
    }
    static void FreeThrough(const Resolved& entries, const void* instance) { CallEntry(entries.release, instance); }
};

TEST(DllWrapperCallTest, CallsThroughTheExactSignatureWhenPresent)
{
    g_calls = 0;
    CallingWrapper wrapper({{"Add", reinterpret_cast<FARPROC>(&AddTwice)},
                            {"Release", reinterpret_cast<FARPROC>(&Release)}});
    void* instance = nullptr;
    EXPECT_EQ(wrapper.Add(instance, 21), 42);
    EXPECT_EQ(instance, &g_calls); // the reference reached the function
    EXPECT_EQ(wrapper.AddDirectly(instance, 4), 8);
    // The address of the local variable is just a value to recognise in g_released; Release does
    // not look behind it.
    wrapper.Free(&instance);
    EXPECT_EQ(g_released, &instance);
    // Add, AddDirectly and Free made one call each.
    EXPECT_EQ(g_calls, 3);
}

TEST(DllWrapperCallTest, AbsentEntriesAnswerTheDefaultAndCallNothing)
{
    g_calls = 0;
    g_released = nullptr;
    CallingWrapper wrapper({});
    void* instance = nullptr;
    EXPECT_EQ(wrapper.Add(instance, 21), -7);
    EXPECT_EQ(instance, nullptr);
    wrapper.Free(&instance);
    EXPECT_EQ(g_released, nullptr);
    EXPECT_EQ(g_calls, 0);
    // The same absent entry that gave -7 through Call throws here, before anything is called.
    EXPECT_THROW(wrapper.AddDirectly(instance, 1), std::out_of_range);
}

TEST(DllWrapperCallTest, EntriesResolvedOnceCallLikeTheNamedCall)
{
    g_calls = 0;
    g_released = nullptr;
    const CallingWrapper present({{"Add", reinterpret_cast<FARPROC>(&AddTwice)},
                                  {"Release", reinterpret_cast<FARPROC>(&Release)}});
    const CallingWrapper::Resolved entries = present.Resolve();
    EXPECT_EQ(entries.add, &AddTwice);
    EXPECT_EQ(entries.release, &Release);
    void* instance = nullptr;
    EXPECT_EQ(CallingWrapper::AddThrough(entries, instance, 5), 10);
    EXPECT_EQ(instance, &g_calls);
    CallingWrapper::FreeThrough(entries, &instance);
    EXPECT_EQ(g_released, &instance);
    EXPECT_EQ(g_calls, 2);

    // Absent entries resolve to null, and calls through them answer the
    // default without calling anything.
    const CallingWrapper absent({});
    const CallingWrapper::Resolved none = absent.Resolve();
    EXPECT_EQ(none.add, nullptr);
    EXPECT_EQ(none.release, nullptr);
    void* untouched = nullptr;
    EXPECT_EQ(CallingWrapper::AddThrough(none, untouched, 5), -7);
    CallingWrapper::FreeThrough(none, &untouched);
    EXPECT_EQ(untouched, nullptr);
    // Still the two calls made through the present entries; the null ones added none.
    EXPECT_EQ(g_calls, 2);
}

} // namespace
