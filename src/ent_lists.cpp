// Entity list: growable array of entity pointers; removal leaves holes, compaction keeps order.
#include "ent_lists.h"

#include <cstdio>
#include <cstdlib>

#include "ent_main.h"
#include "growable.h"

namespace {

// Puts the entity into the slot and tells it which slot that is.
void entityListPutAtIndex(EntityList* list, Entity* entity, int32_t index) {
    list->slots[index] = entity;
    entity->index = index;
}

} // namespace

void entityListInit(EntityList* list) {
    list->length = 0;
    list->slots = growableAlloc<Entity*>(&list->allocated);
}

void entityListAppend(EntityList* list, Entity* entity) {
    growableReserve(&list->slots, &list->allocated, list->length + 1);
    const int32_t index = list->length;
    list->length++;
    entityListPutAtIndex(list, entity, index);
}

void entityListRemove(EntityList* list, Entity* entity) {
    const int32_t index = entity->index;
    if (index >= 0 && index < list->length && list->slots[index] == entity) {
        // The length stays: other threads may be walking fixed slices of this list right now.
        list->slots[index] = nullptr;
        return;
    }
    // The list and its entities disagree; nothing that follows could be trusted.
    std::fputs("Fatal Entity Error: Index mismatch!\n", stderr);
    std::exit(1);
}

void entityListCleanNulls(EntityList* list) {
    int32_t holes = 0;
    for (int32_t j = 0; j < list->length; j++) {
        Entity* entity = list->slots[j];
        if (entity == nullptr) {
            holes++;
        } else if (holes > 0) {
            entityListPutAtIndex(list, entity, j - holes);
        }
    }
    list->length -= holes;
}
