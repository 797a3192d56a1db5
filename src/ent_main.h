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

extern EntityList entities;
extern Entity* player;
extern int32_t* delete_counts;     // thread_count removal counters
extern EntityList* create_buffers; // thread_count creation buffers

// thread is the calling thread's number during a phase, -1 on the main thread outside phases.
Entity* createEntity(int32_t thread, EntityType type, vec3 position, vec3 velocity,
                     KindData kind_data, Model* model);
void destroyEntity(int32_t thread, Entity* entity);
void entitiesProcessCreateDelete();

// Empty entity list, and one zeroed removal counter and one empty creation buffer per thread
// (thread_count must be set): the first step of entitiesGenerate.
void entitiesInitStore();
// Sets up the store and builds the player and all clusters with their models, without touching
// OpenGL (the cluster models stay staged). Needs thread_count, tex_width and tex_height set and
// the model store allocated.
void entitiesGenerate();
// entitiesGenerate, then one modelsSubmit of all cluster models. Always returns 0.
int32_t entitiesInit();

// A cluster's spin angle after a step of dt seconds, kept within [-pi, pi].
inline double clusterSpinAngle(double angle, double rate, double dt) {
    double next = rate * dt + angle;
    // One correction each way suffices: |rate| <= pi/2 and dt <= 0.1 s move less than 2 pi.
    if (next > PI)
        next -= TWO_PI;
    if (next < -PI)
        next += TWO_PI;
    return next;
}

// The movement step every entity takes after its kind's own step.
inline void entityMove(vec3* position, vec3 velocity, double dt) {
    // A resting player skips the step; clusters never rest.
    if (!vec3IsZero(velocity))
        *position = vec3Add(*position, vec3Multiply(velocity, dt));
}

void entitiesTick(int32_t thread, Entity* entity, double dt);
void entitiesDraw(int32_t thread, Entity* entity);
