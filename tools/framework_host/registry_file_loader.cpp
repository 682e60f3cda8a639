// Puts a registry editor file into the process's registry and device-interface table.
#include "tools/framework_host/registry_file_loader.h"

#include <cwctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/registry.h"
#include "platform/text.h"

namespace framework_host {

namespace {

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

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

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

// Where one key's values go: a path of the registry, or a sub-key of an
// interface's key.
struct KeyPlan {
    const RegistryFileKey* key = nullptr;
    std::wstring path;
    std::optional<size_t> interfaceIndex;
};

} // namespace

bool RegistryFileLoader::LoadFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        interfaces_.clear();
        error_ = RegistryFileError{0, "cannot open " + file.string()};
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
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
    std::vector<InterfacePlan> interfaces;
    std::vector<KeyPlan> plans;
    for (const RegistryFileKey& key : parser.Keys()) {
        if (!StartsWithNoCase(key.path, kHive)) {
            return fail(key.line, "only keys of HKEY_LOCAL_MACHINE are loaded");
        }
        const std::wstring path = key.path.substr(kHive.size());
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
        size_t index = 0;
        while (index < interfaces.size() &&
               !(interfaces[index].interfaceClass == plan.interfaceClass &&
                 Lower(interfaces[index].symbolicLink) == Lower(plan.symbolicLink) &&
                 Lower(interfaces[index].referenceString) == Lower(plan.referenceString))) {
            ++index;
        }
        if (index == interfaces.size()) {
            interfaces.push_back(plan);
        }
        std::wstring subKey;
        for (size_t i = 4; i < parts.size(); ++i) {
            subKey += (subKey.empty() ? L"" : L"\\") + parts[i];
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
        for (const RegistryFileValue& value : plan.key->values) {
            platform::SetRegistryValue(path, value.name, value.type, value.data.data(), value.data.size());
        }
    }
    return true;
}

} // namespace framework_host
