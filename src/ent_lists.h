// Entity list: a growable array of entity pointers whose entities know their own slot.
#pragma once

#include <cstdint>

struct Entity;

struct EntityList {
    int32_t length;    // slots in use, holes included
    int32_t allocated; // slots the array has room for
    Entity** slots;    // a slot holds an entity or nullptr (a hole)
};

void entityListInit(EntityList* list);
void entityListAppend(EntityList* list, Entity* entity);
// Turns the entity's slot into a hole; a mismatch is fatal ("Fatal Entity Error: Index mismatch!").
void entityListRemove(EntityList* list, Entity* entity);
// Squeezes out all holes, keeping order; only entities that move are written.
void entityListCleanNulls(EntityList* list);
