// Entities: records, deferred creation and removal, world generation and behaviour.
#pragma once

#include <cstdint>

#include "ent_lists.h"
#include "vecmath.h"

struct Model;

// ---- tunables ---------------------------------------------------------------------------------
constexpr int CLUSTER_COUNT = 65536;
constexpr double CLUSTER_MAX_SPEED = 512.0; // world units per second
constexpr double PLAYER_SPEED = 1024.0;     // world units per second, per movement key
constexpr double CURSOR_HALF_TURN = 512.0;  // cursor units that turn the player by pi radians
constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;

enum EntityType : uint32_t {
    ENTITY_PLAYER = 0,
    ENTITY_CLUSTER = 1,
};

struct ClusterData {
    double bound_radius; // radius of the model's bounding sphere about position
    vec3 spin_axis;      // unit axis
    double spin_angle;   // radians, within [-pi, pi] after every tick
    double spin_rate;    // radians per second
};

struct PlayerData {
    quat orientation; // player frame to world; overlaps bound_radius and spin_axis
    double unused[2];
};

// Six doubles that the two kinds read in two ways.
union KindData {
    ClusterData cluster;
    PlayerData player;
    double values[6];
};

struct Entity {
    EntityType type;
    int32_t index; // slot in the list that holds it
    vec3 position; // world units
    vec3 velocity; // world units per second
    Model* model;  // nullptr for the player
    KindData kind_data;
};

extern EntityList entities; // every entity of the world
extern Entity* player;      // the camera's entity, always in slot 0

// Folds the creations and removals made during a phase into entities (main thread, between
// phases).
void entitiesProcessCreateDelete();

// Creates the player and all clusters at the origin and uploads every cluster model in one
// batch. Always returns 0.
int32_t entitiesInit();

// One step of dt seconds for the entity, on the thread whose slice holds it: its kind's own
// behaviour, then the movement every entity takes.
void entitiesTick(int32_t thread, Entity* entity, double dt);
// Queues the entity's draw on the thread's list if it is a cluster in view.
void entitiesDraw(int32_t thread, Entity* entity);
