// Growable arrays: the storage of the entity lists, the draw lists and the model builder.
//
// Every such array starts at GROWABLE_START_ENTRIES entries and doubles whenever it is full; none
// is ever shrunk (an owner may free one and start a new one), and no allocation result is tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

constexpr int32_t GROWABLE_START_ENTRIES = 256;

// A new array of GROWABLE_START_ENTRIES entries; *allocated becomes that number.
template <typename T> T* growableAlloc(int32_t* allocated) {
    *allocated = GROWABLE_START_ENTRIES;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): T is the entry, an entity pointer for the lists
    return static_cast<T*>(std::malloc(sizeof(T) * GROWABLE_START_ENTRIES));
}

// Makes room for at least needed entries in *entries, which has room for *allocated: the room
// doubles until it suffices (an array never allocated starts at GROWABLE_START_ENTRIES), so the
// array moves at most once however many doublings a large request takes.
template <typename T> void growableReserve(T** entries, int32_t* allocated, int32_t needed) {
    if (needed <= *allocated) [[likely]]
        return;
    int32_t room = *allocated > 0 ? *allocated : GROWABLE_START_ENTRIES;
    while (room < needed)
        room *= 2;
    *allocated = room;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): T is the entry, an entity pointer for the lists
    *entries = static_cast<T*>(std::realloc(*entries, sizeof(T) * static_cast<std::size_t>(room)));
}
