// The address texts behind the tracker's hashed blacklist keys: a client text that is neither a
// plain IPv4 address nor an IPv6 network (lists/ipv6_listings.h) is keyed by a hash, and the
// text kept here lets a lookup answer true only for the text that was listed. Internally locked; any thread may call these. The tracker
// is only ever called outside the lock.
#ifndef VORLYN_LISTS_HOST_TEXTS_H_
#define VORLYN_LISTS_HOST_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlyn::lists {

// Keeps ip under key. When the table is full, texts whose keys the tracker no longer lists go
// first, then the oldest text of another key.
void KeepHostText(uint32_t key, std::string_view ip);
// Whether ip is kept under key.
bool HostTextKept(uint32_t key, std::string_view ip);
// Drops the texts whose keys the tracker no longer lists (after its expiry sweep).
void PruneHostTexts();
void ResetHostTexts();
size_t HostTextCount();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_HOST_TEXTS_H_
