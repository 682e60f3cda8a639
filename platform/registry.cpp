/*
 * Keeps a Windows-style registry and a list of device interfaces in memory, shared by the whole
 * process. Values enter through the platform functions as raw bytes under lower-cased names;
 * RegGetValueA reads them back converted to UTF-8, QueryRegistryValue as stored. Registering an
 * interface also creates its key, which the CM_ calls then list and open. One mutex guards this
 * state: the outer functions take it once and the helpers rely on it being held, since it is not
 * recursive and taking it twice would hang. A handle is a number looked up in a table that shares
 * ownership of the key, so an open key outlives its deletion and can report it.
 */
#include "platform/registry.h"

#include <cstring>
#include <cwctype>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/environment.h"
#include "platform/text.h"

namespace {

// Reading through a handle whose key was deleted meanwhile.
constexpr LSTATUS kErrorKeyDeleted = 1018;

// The bytes are not checked against the type when stored, so readers must cope with odd sizes and
// missing terminators.
struct Value {
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

// Shared between its parent's map and the open handles. Copying is barred because a copy would
// share its sub-keys with the original while having a deletion mark of its own.
struct Key {
    Key() = default;
    explicit Key(size_t level) : depth(level) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    std::map<std::wstring, Value> values;                 // by lower-case name
    std::map<std::wstring, std::shared_ptr<Key>> subKeys; // by lower-case name
    size_t depth = 0;                                     // names between the root and this key
    // Set once and never cleared: creating the same path again makes a new Key, so old handles
    // keep answering kErrorKeyDeleted.
    bool deleted = false;
};

// A tree as deep as a caller makes it must not be torn down by one recursion
// per level: every sub-key this key alone owns is emptied of its own sub-keys
// before it goes, so that each destructor finds nothing left below.
Key::~Key()
{
    // The stack of work is on the heap. For a chain A > B > C, destroying A queues B; B is popped,
    // hands C to the queue and dies with an empty map; then C goes the same way.
    std::vector<std::shared_ptr<Key>> pending;
    for (auto& [name, child] : subKeys) {
        pending.push_back(std::move(child));
    }
    // The moves above left null pointers in the map, so it is emptied at once.
    subKeys.clear();
    while (!pending.empty()) {
        std::shared_ptr<Key> key = std::move(pending.back());
        pending.pop_back();
        // A count of one means this local pointer is the last owner. A key that an open handle
        // also holds lives on and keeps its sub-keys.
        if (key.use_count() == 1) {
            for (auto& [name, child] : key->subKeys) {
                pending.push_back(std::move(child));
            }
            key->subKeys.clear();
        }
    }
}

// The path keeps the spelling it was registered with; lookups go by its lower-case form. The key
// path is worked out once at registration, so opening the interface later needs neither the class
// nor the path again.
struct DeviceInterface {
    GUID interfaceClass;
    std::wstring path;
    std::wstring keyPath;
    bool present;
};

// The mutex covers the other members, and pointers or iterators into them must not be used after
// it is released.
struct Registry {
    std::mutex lock;
    std::shared_ptr<Key> root = std::make_shared<Key>();
    // Each entry is an owning reference, which keeps a deleted key alive until its handle is
    // closed.
    std::map<uintptr_t, std::shared_ptr<Key>> handles;
    // Only ever grows, even across ResetRegistry, so a closed handle's number is not handed out
    // again and a stale handle cannot reach another key.
    uintptr_t nextHandle = 0x1000;
    // A list, because its iterators stay valid while other entries come and go; the index below
    // depends on that.
    std::list<DeviceInterface> interfaces; // in registration order
    // Each entry of `interfaces` by its lower-case path, so that finding or
    // replacing one costs the same however many are registered.
    std::unordered_map<std::wstring, std::list<DeviceInterface>::iterator> interfacesByPath;
    std::function<void()> listSizeHook;
};

Registry& TheRegistry()
{
    // Built on first use, which the language makes thread-safe, so callers need no set-up step.
    static Registry registry;
    return registry;
}

// Maps one character to one character, so the length is unchanged. The mapping follows the current
// C locale: a non-ASCII name stored under one locale may not be found under another.
std::wstring Lower(const std::wstring& text)
{
    std::wstring lower(text);
    for (wchar_t& c : lower) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return lower;
}

// The non-empty components of a backslash-separated key path, lower-cased.
std::vector<std::wstring> SplitKeyPath(const std::wstring& path)
{
    std::vector<std::wstring> parts;
    std::wstring current;
    for (wchar_t c : path) {
        if (c == L'\\') {
            if (!current.empty()) {
                parts.push_back(Lower(current));
            }
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        parts.push_back(Lower(current));
    }
    return parts;
}

// Windows' bounds for a key `parts` below a key of depth `fromDepth`: at most
// kMaxRegistryKeyDepth levels below the root, each name at most
// kMaxRegistryKeyNameLength characters.
bool WithinLimits(size_t fromDepth, const std::vector<std::wstring>& parts)
{
    // The depth counts from the root, so a relative path below an open key is held to the same
    // total as a full one.
    if (fromDepth + parts.size() > platform::kMaxRegistryKeyDepth) {
        return false;
    }
    for (const std::wstring& part : parts) {
        if (part.size() > platform::kMaxRegistryKeyNameLength) {
            return false;
        }
    }
    return true;
}

// Caller holds the registry lock.
std::shared_ptr<Key> FindKey(const std::shared_ptr<Key>& from, const std::vector<std::wstring>& parts)
{
    // With no parts the starting key itself is returned. Null means that some name on the way is
    // missing; nothing is created.
    std::shared_ptr<Key> key = from;
    for (const std::wstring& part : parts) {
        const auto found = key->subKeys.find(part);
        if (found == key->subKeys.end()) {
            return nullptr;
        }
        key = found->second;
    }
    return key;
}

std::shared_ptr<Key> FindKey(const std::shared_ptr<Key>& from, const std::wstring& path)
{
    return FindKey(from, SplitKeyPath(path));
}

// The key at path, created with the keys above it as needed. Caller holds the
// registry lock and has checked the path against the limits.
std::shared_ptr<Key> CreateKey(Registry& registry, const std::vector<std::wstring>& parts)
{
    std::shared_ptr<Key> key = registry.root;
    for (const std::wstring& part : parts) {
        // The index operator inserts a null pointer for a new name, and the reference lets the
        // next lines fill that slot without a second lookup.
        std::shared_ptr<Key>& child = key->subKeys[part];
        if (!child) {
            // The depth is fixed at creation: with the root at 0, a\b puts a at 1 and b at 2.
            // WithinLimits relies on it for paths relative to a handle.
            child = std::make_shared<Key>(key->depth + 1);
        }
        key = child;
    }
    return key;
}

std::shared_ptr<Key> CreateKey(Registry& registry, const std::wstring& path)
{
    return CreateKey(registry, SplitKeyPath(path));
}

// Null when the path is beyond Windows' limits. Caller holds the registry lock.
std::shared_ptr<Key> CreateCheckedKey(Registry& registry, const std::wstring& path)
{
    // The whole path is checked before the first key is made, so a refused path leaves no
    // half-built branch behind.
    const std::vector<std::wstring> parts = SplitKeyPath(path);
    return WithinLimits(registry.root->depth, parts) ? CreateKey(registry, parts) : nullptr;
}

// Marks a key and every key below it, level by level, as deep trees go.
void MarkDeleted(Key& top)
{
    // Plain pointers are enough here: the tree does not change during the walk, and the caller
    // keeps the top key alive.
    std::vector<Key*> pending{&top};
    while (!pending.empty()) {
        Key* key = pending.back();
        pending.pop_back();
        key->deleted = true;
        for (auto& [name, child] : key->subKeys) {
            pending.push_back(child.get());
        }
    }
}

// Caller holds the registry lock.
bool DeleteKeyLocked(Registry& registry, const std::wstring& path)
{
    std::vector<std::wstring> parts = SplitKeyPath(path);
    // An empty path means the root, which cannot be deleted this way.
    if (parts.empty()) {
        return false;
    }
    const std::wstring last = parts.back();
    parts.pop_back();
    std::shared_ptr<Key> parent = registry.root;
    for (const std::wstring& part : parts) {
        const auto found = parent->subKeys.find(part);
        if (found == parent->subKeys.end()) {
            return false;
        }
        parent = found->second;
    }
    const auto found = parent->subKeys.find(last);
    if (found == parent->subKeys.end()) {
        return false;
    }
    // Marking must come before the erase, which may free the key. Handles to it or to keys below
    // it then see the deletion, although the branch has left the tree.
    MarkDeleted(*found->second);
    parent->subKeys.erase(found);
    return true;
}

// Caller holds the registry lock. The handle is a table number, not an address: the first is
// 0x1000, the next 0x1004. Opening one key twice gives two handles, each to be closed.
HKEY NewHandle(Registry& registry, std::shared_ptr<Key> key)
{
    const uintptr_t id = registry.nextHandle;
    registry.nextHandle += 4;
    registry.handles[id] = std::move(key);
    return reinterpret_cast<HKEY>(id);
}

// Null for a handle that was closed or never given out. Caller holds the registry lock.
std::shared_ptr<Key> KeyOfHandle(Registry& registry, HKEY handle)
{
    const auto found = registry.handles.find(reinterpret_cast<uintptr_t>(handle));
    return found == registry.handles.end() ? nullptr : found->second;
}

// Wide text stored in a value's bytes, up to its first NUL.
std::wstring StoredText(const uint8_t* data, size_t size)
{
    // The division drops a trailing partial character: with a four-byte wchar_t, 10 bytes give two
    // characters. Copying the bytes avoids reading wide characters from a possibly misaligned
    // address, as when walking a multi-string.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!text.empty()) {
        std::memcpy(text.data(), data, text.size() * sizeof(wchar_t));
    }
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos) {
        text.resize(end);
    }
    return text;
}

// Asks for the size first, then expands into a buffer of that size. If either call fails, or the
// result has outgrown the buffer between the two, the text is returned unexpanded.
std::string ExpandedUtf8(const std::string& text)
{
    const DWORD needed = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (needed == 0) {
        return text;
    }
    std::string expanded(needed, '\0');
    const DWORD written = ExpandEnvironmentStringsA(text.c_str(), expanded.data(), needed);
    if (written == 0 || written > needed) {
        return text;
    }
    // The count includes the terminating NUL, so a result of "abc" reports 4 and is cut to 3.
    expanded.resize(written - 1);
    return expanded;
}

// Turns a stored type into the flag bit that RegGetValueA filters by. A type not listed gives 0,
// which matches no filter, so that reader refuses it.
DWORD TypeRestriction(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return RRF_RT_REG_NONE;
    case REG_SZ:
        return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
        return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
        return RRF_RT_REG_BINARY;
    case REG_DWORD:
        return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
        return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
        return RRF_RT_REG_QWORD;
    default:
        return 0;
    }
}

// The value as the ANSI reader returns it: strings as NUL-terminated UTF-8
// (expandable strings expanded, then of type REG_SZ), other types as stored.
void AnsiForm(const Value& value, DWORD* type, std::vector<uint8_t>* bytes)
{
    *type = value.type;
    const uint8_t* data = value.data.data();
    const size_t size = value.data.size();
    std::string text;
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        text = platform::ToUtf8(StoredText(data, size).c_str());
        // The type changes along with the text, and RegGetValueA filters on the new one: reading
        // an expandable string takes RRF_RT_REG_SZ.
        if (value.type == REG_EXPAND_SZ) {
            text = ExpandedUtf8(text);
            *type = REG_SZ;
        }
        bytes->assign(text.begin(), text.end());
        bytes->push_back(0);
        return;
    case REG_MULTI_SZ: {
        size_t offset = 0;
        // Converts one string per turn. For a, NUL, bc, NUL, NUL the offset moves 2 characters,
        // then 3, and the empty part ends the loop, giving 6 bytes. If the last string lacks its
        // NUL, the offset passes the end and the loop stops there.
        while (offset + sizeof(wchar_t) <= size) {
            const std::wstring part = StoredText(data + offset, size - offset);
            if (part.empty()) {
                break;
            }
            text = platform::ToUtf8(part.c_str());
            bytes->insert(bytes->end(), text.begin(), text.end());
            bytes->push_back(0);
            offset += (part.size() + 1) * sizeof(wchar_t);
        }
        // Closes the list even when the stored data did not; an empty list becomes this single
        // NUL.
        bytes->push_back(0);
        return;
    }
    default:
        bytes->assign(value.data.begin(), value.data.end());
        return;
    }
}

// An interface's path: its symbolic link, then its reference string if any.
std::wstring InterfacePath(const std::wstring& symbolicLink, const std::wstring& referenceString)
{
    return referenceString.empty() ? symbolicLink : symbolicLink + L"\\" + referenceString;
}

std::wstring InterfaceKeyPath(const GUID& interfaceClass, const std::wstring& path)
{
    // The braced text of a GUID takes 38 characters and a NUL, which fits in 40.
    wchar_t guidText[40] = {};
    StringFromGUID2(interfaceClass, guidText, 40);
    // A backslash left in the path would split it into several key levels. \\?\dev\ref becomes
    // ##?#dev#ref, a single name between the class GUID and "Device Parameters".
    std::wstring flat(path);
    for (wchar_t& c : flat) {
        if (c == L'\\') {
            c = L'#';
        }
    }
    return std::wstring(L"DeviceClasses\\") + guidText + L"\\" + flat + L"\\Device Parameters";
}

// Caller holds the registry lock.
const DeviceInterface* FindInterface(const Registry& registry, const std::wstring& path)
{
    // The pointer leads into the list, so it holds only while the lock is held and the entry stays
    // registered.
    const auto found = registry.interfacesByPath.find(Lower(path));
    return found == registry.interfacesByPath.end() ? nullptr : &*found->second;
}

// Drops the entry of a lower-case path from the table; false when there is none.
// Caller holds the registry lock.
bool EraseInterface(Registry& registry, const std::wstring& lowerPath, std::wstring* keyPath)
{
    const auto found = registry.interfacesByPath.find(lowerPath);
    if (found == registry.interfacesByPath.end()) {
        return false;
    }
    // The key path must be copied out before the entry is freed below.
    if (keyPath != nullptr) {
        *keyPath = found->second->keyPath;
    }
    // The list entry goes first because its iterator is stored in the index entry, which the next
    // line destroys.
    registry.interfaces.erase(found->second);
    registry.interfacesByPath.erase(found);
    return true;
}

// The multi-string list of a class, in wide characters with both NULs.
std::wstring InterfaceList(const Registry& registry, const GUID& interfaceClass, ULONG flags)
{
    // Entries "A" and "BC" give A, NUL, BC, NUL, NUL: 6 characters. With no match the list is one
    // NUL, so its size is never 0.
    std::wstring list;
    for (const DeviceInterface& entry : registry.interfaces) {
        if (entry.interfaceClass == interfaceClass &&
            (entry.present || flags == CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES)) {
            list += entry.path;
            list.push_back(L'\0');
        }
    }
    list.push_back(L'\0');
    return list;
}

// Device instances are not modelled, so no filter by one is accepted.
CONFIGRET CheckListArguments(DEVINSTID_W deviceId, ULONG flags)
{
    if (flags > CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) {
        return CR_INVALID_FLAG;
    }
    return deviceId != nullptr ? CR_INVALID_DATA : CR_SUCCESS;
}

// The value named under subKey (may be empty) of an open key. Caller holds
// the registry lock.
LSTATUS FindValue(Registry& registry, HKEY key, const std::wstring& subKey, const std::wstring& valueName,
                  const Value** value)
{
    // Only the opened key needs the deletion check: deletion marks whole branches, so a key still
    // unmarked has no marked keys below it.
    std::shared_ptr<Key> opened = KeyOfHandle(registry, key);
    if (!opened) {
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    }
    if (opened->deleted) {
        return kErrorKeyDeleted;
    }
    const std::vector<std::wstring> parts = SplitKeyPath(subKey);
    if (!WithinLimits(opened->depth, parts)) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    std::shared_ptr<Key> target = FindKey(opened, parts);
    if (!target) {
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    // The pointer handed back leads into the key's map, which the tree or the handle table keeps
    // alive only as long as the lock is held. Callers copy from it before unlocking.
    const auto found = target->values.find(Lower(valueName));
    if (found == target->values.end()) {
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    *value = &found->second;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

} // namespace

LSTATUS RegGetValueA(HKEY key, LPCSTR subKey, LPCSTR value, DWORD flags, DWORD* type, PVOID data, DWORD* cbData)
{
    // The caller must allow at least one type, and a buffer without its size cannot be checked.
    if ((flags & RRF_RT_ANY) == 0 || (data != nullptr && cbData == nullptr)) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    const Value* stored = nullptr;
    // A null sub-key means the opened key itself, and a null value name is looked up as the empty
    // name.
    const LSTATUS found = FindValue(registry, key, platform::ToWide(subKey != nullptr ? subKey : ""),
                                    platform::ToWide(value != nullptr ? value : ""), &stored);
    if (found != static_cast<LSTATUS>(ERROR_SUCCESS)) {
        return found;
    }
    DWORD valueType = REG_NONE;
    std::vector<uint8_t> bytes;
    AnsiForm(*stored, &valueType, &bytes);
    // Tested after conversion, so the filter applies to the type the caller will be told.
    if ((TypeRestriction(valueType) & flags) == 0) {
        return static_cast<LSTATUS>(ERROR_UNSUPPORTED_TYPE);
    }
    if (type != nullptr) {
        *type = valueType;
    }
    // This is the size after conversion, not the stored one: a stored "abc" needs 4 bytes. Given a
    // buffer of 3, the caller gets ERROR_MORE_DATA, the type and the size 4, and the buffer stays
    // untouched.
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        if (cbData != nullptr) {
            *cbData = size;
        }
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    if (*cbData < size) {
        *cbData = size;
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    if (size > 0) {
        std::memcpy(data, bytes.data(), size);
    }
    *cbData = size;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegCloseKey(HKEY key)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    // Drops the handle's share of the key, which frees a deleted key once no other handle holds
    // it. Closing twice gives ERROR_INVALID_HANDLE.
    if (registry.handles.erase(reinterpret_cast<uintptr_t>(key)) == 0) {
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    }
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

CONFIGRET CM_Get_Device_Interface_List_SizeW(ULONG* length, const GUID* interfaceClass, DEVINSTID_W deviceId,
                                             ULONG flags)
{
    if (length == nullptr || interfaceClass == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (const CONFIGRET refused = CheckListArguments(deviceId, flags); refused != CR_SUCCESS) {
        return refused;
    }
    Registry& registry = TheRegistry();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(registry.lock);
        *length = static_cast<ULONG>(InterfaceList(registry, *interfaceClass, flags).size());
        // Copied under the lock but run after it is released, so the hook may itself call registry
        // functions. The length is already set by then: an interface the hook adds can make the
        // following list call answer CR_BUFFER_SMALL.
        hook = registry.listSizeHook;
    }
    if (hook) {
        hook();
    }
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_Interface_ListW(const GUID* interfaceClass, DEVINSTID_W deviceId, PZZWSTR buffer,
                                        ULONG bufferLength, ULONG flags)
{
    if (interfaceClass == nullptr || buffer == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (const CONFIGRET refused = CheckListArguments(deviceId, flags); refused != CR_SUCCESS) {
        return refused;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    const std::wstring list = InterfaceList(registry, *interfaceClass, flags);
    // Both sides count characters, the closing NUL included. A buffer that is too small is left
    // unwritten, and the caller has to ask for the size again.
    if (list.size() > bufferLength) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, list.data(), list.size() * sizeof(wchar_t));
    return CR_SUCCESS;
}

// The requested access is ignored. The new handle must be released with RegCloseKey.
CONFIGRET CM_Open_Device_Interface_KeyW(LPCWSTR deviceInterface, REGSAM, REGDISPOSITION disposition, PHKEY key,
                                        ULONG flags)
{
    if (deviceInterface == nullptr || key == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    if (disposition != RegDisposition_OpenAlways && disposition != RegDisposition_OpenExisting) {
        return CR_INVALID_DATA;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    const DeviceInterface* entry = FindInterface(registry, deviceInterface);
    if (entry == nullptr) {
        return CR_NO_SUCH_DEVICE_INTERFACE;
    }
    std::shared_ptr<Key> interfaceKey = FindKey(registry.root, entry->keyPath);
    // The key can be gone while its interface is still registered, for example after
    // DeleteRegistryKey. OpenExisting then reports it missing, while OpenAlways makes a new, empty
    // one.
    if (!interfaceKey) {
        if (disposition == RegDisposition_OpenExisting) {
            return CR_NO_SUCH_REGISTRY_KEY;
        }
        interfaceKey = CreateKey(registry, entry->keyPath);
    }
    *key = NewHandle(registry, std::move(interfaceKey));
    return CR_SUCCESS;
}

namespace platform {

// Needs no lock, as it looks at the path alone; the 0 is the root's depth.
LSTATUS CheckRegistryKeyPath(const std::wstring& keyPath)
{
    return WithinLimits(0, SplitKeyPath(keyPath)) ? static_cast<LSTATUS>(ERROR_SUCCESS)
                                                      : static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
}

LSTATUS SetRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, DWORD type,
                         std::vector<uint8_t>&& data)
{
    // An existing value of that name is replaced whatever its type, and missing keys are created.
    // The caller's vector is emptied into this value even if the path is then refused.
    Value value;
    value.type = type;
    value.data = std::move(data);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    const std::shared_ptr<Key> key = CreateCheckedKey(registry, keyPath);
    if (!key) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    key->values[Lower(valueName)] = std::move(value);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS SetRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, DWORD type, const void* data,
                         size_t size)
{
    std::vector<uint8_t> bytes;
    // A null pointer or a zero size stores an empty value rather than failing.
    if (size > 0 && data != nullptr) {
        const auto* first = static_cast<const uint8_t*>(data);
        bytes.assign(first, first + size);
    }
    return SetRegistryValue(keyPath, valueName, type, std::move(bytes));
}

LSTATUS SetRegistryString(const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text,
                          DWORD type)
{
    // The terminating NUL is stored too: "ab" takes three wide characters.
    return SetRegistryValue(keyPath, valueName, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

LSTATUS SetRegistryMultiString(const std::wstring& keyPath, const std::wstring& valueName,
                               const std::vector<std::wstring>& texts)
{
    std::wstring joined;
    // Each text must be non-empty, because AnsiForm takes an empty string as the end of the list.
    for (const std::wstring& text : texts) {
        joined += text;
        joined.push_back(L'\0');
    }
    joined.push_back(L'\0');
    return SetRegistryValue(keyPath, valueName, REG_MULTI_SZ, joined.data(), joined.size() * sizeof(wchar_t));
}

LSTATUS SetRegistryDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD value)
{
    // Stored in the machine's own byte order, as a reader copying it back into a DWORD expects.
    return SetRegistryValue(keyPath, valueName, REG_DWORD, &value, sizeof(value));
}

LSTATUS SetRegistryQword(const std::wstring& keyPath, const std::wstring& valueName, uint64_t value)
{
    return SetRegistryValue(keyPath, valueName, REG_QWORD, &value, sizeof(value));
}

LSTATUS SetRegistryBinary(const std::wstring& keyPath, const std::wstring& valueName,
                          const std::vector<uint8_t>& bytes)
{
    return SetRegistryValue(keyPath, valueName, REG_BINARY, bytes.data(), bytes.size());
}

LSTATUS CreateRegistryKey(const std::wstring& keyPath)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    // A key that already exists counts as success and keeps its values and sub-keys.
    return CreateCheckedKey(registry, keyPath) ? static_cast<LSTATUS>(ERROR_SUCCESS)
                                               : static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
}

bool DeleteRegistryValue(const std::wstring& keyPath, const std::wstring& valueName)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    std::shared_ptr<Key> key = FindKey(registry.root, keyPath);
    // False when either the key or the value is missing. The key stays even if this was its last
    // value.
    return key && key->values.erase(Lower(valueName)) > 0;
}

bool DeleteRegistryKey(const std::wstring& keyPath)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    return DeleteKeyLocked(registry, keyPath);
}

LSTATUS OpenRegistryKeyByPath(const std::wstring& keyPath, HKEY* key)
{
    if (key == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    // An empty path opens the root. On failure the caller's handle variable is left as it was.
    const std::vector<std::wstring> parts = SplitKeyPath(keyPath);
    if (!WithinLimits(registry.root->depth, parts)) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    std::shared_ptr<Key> found = FindKey(registry.root, parts);
    if (!found) {
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    *key = NewHandle(registry, std::move(found));
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// Either output may be null when the caller does not need it. The bytes are copied while the lock
// is held, so they stay valid after later changes.
LSTATUS QueryRegistryValue(HKEY key, const std::wstring& subKey, const std::wstring& valueName, DWORD* type,
                           std::vector<uint8_t>* data)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    const Value* stored = nullptr;
    const LSTATUS found = FindValue(registry, key, subKey, valueName, &stored);
    if (found != static_cast<LSTATUS>(ERROR_SUCCESS)) {
        return found;
    }
    if (type != nullptr) {
        *type = stored->type;
    }
    if (data != nullptr) {
        *data = stored->data;
    }
    return found;
}

size_t OpenRegistryKeyCount()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    // Handles to deleted keys count until they are closed.
    return registry.handles.size();
}

std::wstring RegisterDeviceInterface(const GUID& interfaceClass, const std::wstring& symbolicLink,
                                     const std::wstring& referenceString, bool present)
{
    const std::wstring path = InterfacePath(symbolicLink, referenceString);
    const std::wstring keyPath = InterfaceKeyPath(interfaceClass, path);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    std::wstring lower = Lower(path);
    // Registering a path again replaces its entry and moves it to the end of the list. The old key
    // is not deleted, so with the same class its stored values carry over.
    EraseInterface(registry, lower, nullptr);
    registry.interfaces.push_back({interfaceClass, path, keyPath, present});
    // The iterator must point at the entry just appended, so this has to follow the push.
    registry.interfacesByPath.emplace(std::move(lower), std::prev(registry.interfaces.end()));
    CreateKey(registry, keyPath);
    return path;
}

std::wstring DeviceInterfaceKeyPath(const GUID& interfaceClass, const std::wstring& symbolicLink,
                                    const std::wstring& referenceString)
{
    // Computed from the names alone, so it also works before the interface is registered; values
    // set under that path beforehand are kept by the registration.
    return InterfaceKeyPath(interfaceClass, InterfacePath(symbolicLink, referenceString));
}

bool RemoveDeviceInterface(const std::wstring& interfacePath)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    std::wstring keyPath;
    if (!EraseInterface(registry, Lower(interfacePath), &keyPath)) {
        return false;
    }
    // The result is ignored because the key may have been deleted earlier. Only "Device
    // Parameters" and what lies below it go; the levels above stay.
    DeleteKeyLocked(registry, keyPath);
    return true;
}

std::wstring DeviceInterfaceKeyPath(const std::wstring& interfacePath)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    const DeviceInterface* entry = FindInterface(registry, interfacePath);
    // An empty result means the path is not registered. Check for it before use, since an empty
    // key path names the root elsewhere.
    return entry != nullptr ? entry->keyPath : std::wstring();
}

void SetDeviceInterfaceListSizeHook(std::function<void()> hook)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    // Replaces any earlier hook; an empty function removes it.
    registry.listSizeHook = std::move(hook);
}

void ResetRegistry()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    // Handles stay in the table across a reset. Marking the old tree first makes them answer
    // kErrorKeyDeleted rather than serve old values, and they still need closing.
    MarkDeleted(*registry.root);
    registry.root = std::make_shared<Key>();
    // The index goes first, since its iterators point into the list cleared next.
    registry.interfacesByPath.clear();
    registry.interfaces.clear();
    registry.listSizeHook = nullptr;
}

} // namespace platform
