#pragma once
// Pool types and the four-character tags of every host-mode allocation site.
#include <cstdint>

// The platform's pool types.
inline constexpr uint32_t kPoolTypeNonPaged = 0;   // pages locked in memory
inline constexpr uint32_t kPoolTypePaged = 1;
inline constexpr uint32_t kPoolTypeNonPagedNx = 512;

// Packs four characters with the first in the lowest byte, so that the tag
// reads in order in a memory dump. (Multi-character literals would pack the
// other way round, and their value is implementation-defined.)
constexpr uint32_t MakePoolTag(const char (&text)[5]) noexcept
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

inline constexpr uint32_t kPoolTagRingBuffer = MakePoolTag("QVbc");            // ring storage
inline constexpr uint32_t kPoolTagWovEntry = MakePoolTag("QVcw");              // substage 1 entries, phrase containers
inline constexpr uint32_t kPoolTagExtraWovEntry = MakePoolTag("QVew");         // substage 2 entries
inline constexpr uint32_t kPoolTagReferenceWovEntry = MakePoolTag("QVrw");     // substage 3 entries
inline constexpr uint32_t kPoolTagPreprocessingEntry = MakePoolTag("QVpc");    // the preprocessing entry
inline constexpr uint32_t kPoolTagMicGeometry = MakePoolTag("QVpm");           // microphone-array geometry
inline constexpr uint32_t kPoolTagTopologyFile = MakePoolTag("QVmc");          // one topology file
inline constexpr uint32_t kPoolTagPreprocessingContext = MakePoolTag("QVpp");  // the library's context (non-paged, no-execute)

static_assert(kPoolTagRingBuffer == 0x63625651u, "the first character is the lowest byte");
