// Puts a registry editor file into the process's registry and device-interface table.
#include "tools/framework_host/registry_file_loader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwctype>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/registry.h"
#include "platform/text.h"
#include "tools/common/regular_input_file.h"

namespace framework_host {

namespace {

// Turns the keys of a parsed registry editor file into registry writes in two passes. The first
// checks the keys in turn and makes KeyPlans: ordinary keys keep their path below the hive, while
// device-class keys are taken apart into an InterfacePlan and a sub-key. The second registers the
// interfaces, which yields the keys their values belong in, then creates the keys and sets the
// values. A refusal in the first pass leaves its message and line in error_; LoadFile only puts
// the reading of the file before Load.
const std::wstring kHive = L"HKEY_LOCAL_MACHINE\\";
const std::wstring kDeviceClasses = L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";
const std::wstring kDeviceParameters = L"Device Parameters";
const std::wstring kDeviceInstancePrefix = L"##?#";

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return text;
}

// A text shorter than the prefix does not match, as substr then yields fewer characters.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

// Returns at least one part, even for an empty path, so parts[0] can be read without a check.
std::vector<std::wstring> Split(const std::wstring& path)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find(L'\\', start);
        parts.push_back(path.substr(start, slash == std::wstring::npos ? slash : slash - start));
        if (slash == std::wstring::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

// One device interface the file names.
struct InterfacePlan {
    GUID interfaceClass{};
    std::wstring symbolicLink;
    std::wstring referenceString;
};

// An interface by its class and its names in lower case: two keys of the
// file that differ only in letter case name the same interface.
using InterfaceIdentity = std::tuple<std::array<uint8_t, sizeof(GUID)>, std::wstring, std::wstring>;

// GUID has no ordering of its own, so its bytes stand in for it as part of the map key.
InterfaceIdentity IdentityOf(const InterfacePlan& plan)
{
    std::array<uint8_t, sizeof(GUID)> guid{};
    std::memcpy(guid.data(), &plan.interfaceClass, sizeof(GUID));
    return {guid, Lower(plan.symbolicLink), Lower(plan.referenceString)};
}

// Where one key's values go: a path of the registry, or a sub-key of an
// interface's key.
struct KeyPlan {
    // Points into Load's keys vector, which must therefore not grow or shrink while plans are in
    // use.
    RegistryFileKey* key = nullptr;
    // For an interface this is the sub-key below its own key, and empty when the values lie
    // directly in that key.
    std::wstring path;
    // An index rather than a pointer, since the interfaces vector grows while plans are made; it
    // also selects the entry of keyPaths.
    std::optional<size_t> interfaceIndex;
};

const char kTooDeep[] = "a key path may be at most 512 levels deep with names of at most 255 characters";

} // namespace

bool RegistryFileLoader::LoadFile(const std::filesystem::path& file)
{
    tool_common::RegularInputFile input = tool_common::RegularInputFile::Open(file);
    std::vector<uint8_t> bytes;
    if (input.IsOpen()) {
        bytes = input.ReadAll(tool_common::kMaxRegistryFileBytes);
    }
    // Tested again after the read, so an input that the read left closed is refused as well.
    if (!input.IsOpen()) {
        interfaces_.clear();
        error_ = RegistryFileError{0, file.string() + " " + input.Reason()};
        return false;
    }
    return Load(bytes);
}

bool RegistryFileLoader::Load(const std::vector<uint8_t>& bytes)
{
    interfaces_.clear();
    error_ = RegistryFileError{};
    RegistryFileParser parser;
    if (!parser.Parse(bytes)) {
        error_ = parser.Error();
        return false;
    }
    auto fail = [this](size_t line, std::string message) {
        error_ = RegistryFileError{line, std::move(message)};
        return false;
    };

    // Everything is placed first, so that a refused file loads nothing.
    std::vector<RegistryFileKey> keys = parser.TakeKeys();
    std::vector<InterfacePlan> interfaces;
    std::map<InterfaceIdentity, size_t> interfaceIndex;
    std::vector<KeyPlan> plans;
    size_t names = 0;
    for (RegistryFileKey& key : keys) {
        if (!StartsWithNoCase(key.path, kHive)) {
            return fail(key.line, "only keys of HKEY_LOCAL_MACHINE are loaded");
        }
        const std::wstring path = key.path.substr(kHive.size());
        // As Windows would refuse the key on import.
        if (platform::CheckRegistryKeyPath(path) != ERROR_SUCCESS) {
            return fail(key.line, kTooDeep);
        }
        // Each name may become a key object of the registry.
        names += 1 + static_cast<size_t>(std::count(path.begin(), path.end(), L'\\'));
        if (names > kMaxRegistryFileKeyNames) {
            return fail(key.line, "the key paths of a file may hold at most " +
                                      std::to_string(kMaxRegistryFileKeyNames) + " names in all");
        }
        if (!StartsWithNoCase(path, kDeviceClasses)) {
            plans.push_back(KeyPlan{&key, path, std::nullopt});
            continue;
        }
        // {class}\##?#<device>\#<reference>\Device Parameters\<sub-key>
        const std::vector<std::wstring> parts = Split(path.substr(kDeviceClasses.size()));
        InterfacePlan plan;
        if (CLSIDFromString(parts[0].c_str(), &plan.interfaceClass) != S_OK) {
            return fail(key.line, "a device class key must be named by its braced class GUID");
        }
        if (parts.size() >= 2 && !StartsWithNoCase(parts[1], kDeviceInstancePrefix)) {
            return fail(key.line, "a device-interface key must be named ##?#<device>");
        }
        if (parts.size() >= 3 && (parts[2].empty() || parts[2][0] != L'#')) {
            return fail(key.line, "a device interface's reference key must be named #<reference string>");
        }
        if (parts.size() >= 4 && Lower(parts[3]) != Lower(kDeviceParameters)) {
            return fail(key.line, "a device interface's values belong under its \"Device Parameters\" key");
        }
        if (parts.size() < 4 && !key.values.empty()) {
            return fail(key.values.front().line,
                        "a device interface's values belong under its \"Device Parameters\" key");
        }
        if (parts.size() < 3) {
            continue; // a class or device key without an interface of its own
        }
        plan.symbolicLink = L"\\\\?\\" + parts[1].substr(kDeviceInstancePrefix.size());
        plan.referenceString = parts[2].substr(1);
        const auto [found, added] = interfaceIndex.emplace(IdentityOf(plan), interfaces.size());
        const size_t index = found->second;
        std::wstring subKey;
        for (size_t i = 4; i < parts.size(); ++i) {
            subKey += (subKey.empty() ? L"" : L"\\") + parts[i];
        }
        // The interface's own key is where its values land: that path must
        // hold too, or the load would stop half-way.
        const std::wstring keyPath =
            platform::DeviceInterfaceKeyPath(plan.interfaceClass, plan.symbolicLink, plan.referenceString);
        if (platform::CheckRegistryKeyPath(subKey.empty() ? keyPath : keyPath + L"\\" + subKey) != ERROR_SUCCESS) {
            return fail(key.line, kTooDeep);
        }
        if (added) {
            interfaces.push_back(std::move(plan));
        }
        plans.push_back(KeyPlan{&key, subKey, index});
    }

    std::vector<std::wstring> keyPaths;
    for (const InterfacePlan& plan : interfaces) {
        const std::wstring path =
            platform::RegisterDeviceInterface(plan.interfaceClass, plan.symbolicLink, plan.referenceString);
        interfaces_.push_back(path);
        keyPaths.push_back(platform::DeviceInterfaceKeyPath(path));
    }
    for (const KeyPlan& plan : plans) {
        std::wstring path = plan.path;
        if (plan.interfaceIndex) {
            const std::wstring& base = keyPaths[*plan.interfaceIndex];
            path = path.empty() ? base : base + L"\\" + path;
        }
        platform::CreateRegistryKey(path);
        for (RegistryFileValue& value : plan.key->values) {
            platform::SetRegistryValue(path, value.name, value.type, std::move(value.data));
        }
    }
    return true;
}

} // namespace framework_host
