// Entity internals: the per-thread creation buffers and removal counters, the store's set-up and
// world generation, and the arithmetic of the per-frame steps.
#pragma once

#include <cstdint>

#include "ent_lists.h"
#include "ent_main.h"
#include "vecmath.h"

extern int32_t* delete_counts;     // thread_count removal counters
extern EntityList* create_buffers; // thread_count creation buffers

// thread is the calling thread's number during a phase, -1 on the main thread outside phases.
Entity* createEntity(int32_t thread, EntityType type, vec3 position, vec3 velocity,
                     KindData kind_data, Model* model);
void destroyEntity(int32_t thread, Entity* entity);

// Empty entity list, and one zeroed removal counter and one empty creation buffer per thread
// (thread_count must be set): the first step of entitiesGenerate.
void entitiesInitStore();
// Sets up the store and builds the player and all clusters with their models, without touching
// OpenGL (the cluster models stay staged). Needs thread_count, tex_width and tex_height set and
// the model store allocated.
void entitiesGenerate();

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
