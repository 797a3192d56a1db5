// Entities: records, deferred creation and removal, world generation and per-frame behaviour.
#include "ent_main.h"

#include <cstdlib>

#include "ent_main_local.h"
#include "graph_main.h"
#include "graph_models.h"
#include "main.h"
#include "threads.h"
#include "util.h"

EntityList entities;
Entity* player = nullptr;
int32_t* delete_counts = nullptr;
EntityList* create_buffers = nullptr;

namespace {

// Movement keys in keyPressed's numbering (left, right, forward, backward), as thrusts in the
// player's own frame: -Z forward, +X right.
constexpr int MOVEMENT_KEYS = 4;
constexpr vec3 player_thrusts[MOVEMENT_KEYS] = {
    {-PLAYER_SPEED, 0.0, 0.0},
    {PLAYER_SPEED, 0.0, 0.0},
    {0.0, 0.0, -PLAYER_SPEED},
    {0.0, 0.0, PLAYER_SPEED},
};

constexpr vec3 YAW_AXIS = {0.0, 1.0, 0.0};   // the player's local up
constexpr vec3 PITCH_AXIS = {1.0, 0.0, 0.0}; // the player's local right

void playerTick(Entity* entity) {
    quat orientation = entity->kind_data.player.orientation;
    // Negated so that moving the cursor right or down turns right or down.
    const double yaw = ((-cursorMoveX()) * PI) / CURSOR_HALF_TURN;
    orientation = quatAddRotation(orientation, YAW_AXIS, yaw);
    const double pitch = ((-cursorMoveY()) * PI) / CURSOR_HALF_TURN;
    orientation = quatAddRotation(orientation, PITCH_AXIS, pitch);
    entity->kind_data.player.orientation = orientation;

    // The player only moves while a key is held: the velocity is rebuilt from the keys each tick.
    vec3 velocity = vec3Zero();
    for (int key = 0; key < MOVEMENT_KEYS; key++) {
        if (keyPressed(key))
            velocity = vec3Add(velocity, quatMultiplyVector(orientation, player_thrusts[key]));
    }
    entity->velocity = velocity;
}

void clusterTick(Entity* entity, double dt) {
    ClusterData* cluster = &entity->kind_data.cluster;
    cluster->spin_angle = clusterSpinAngle(cluster->spin_angle, cluster->spin_rate, dt);
}

Entity* generateCluster() {
    // The model draws its random numbers before the cluster's own eight draws.
    Model* model = modelsCluster();
    KindData kind_data{};

    const double axis_x = util::random1();
    const double axis_y = util::random1();
    const double axis_z = util::random1();
    kind_data.cluster.spin_axis = vec3Normalize(vec3{axis_x, axis_y, axis_z});

    const double rate = util::random1();
    kind_data.cluster.spin_rate = (rate * PI) / 2.0;

    // A negative speed sends the cluster against its drawn direction.
    const double speed = util::random1() * CLUSTER_MAX_SPEED;

    const double dir_x = util::random1();
    const double dir_y = util::random1();
    const double dir_z = util::random1();
    const vec3 direction = vec3Normalize(vec3{dir_x, dir_y, dir_z});

    return createEntity(-1, ENTITY_CLUSTER, vec3Zero(), vec3Multiply(direction, speed), kind_data,
                        model);
}

} // namespace

// ---- records and deferred creation and removal -------------------------------------------------

Entity* createEntity(int32_t thread, EntityType type, vec3 position, vec3 velocity,
                     KindData kind_data, Model* model) {
    Entity* entity = static_cast<Entity*>(std::malloc(sizeof(Entity)));
    entity->type = type;
    entity->index = -1;
    entity->position = position;
    entity->velocity = velocity;
    entity->model = model;
    entity->kind_data = kind_data;
    // Written for every kind: for the player it is orientation.x, which is 0 at creation.
    entity->kind_data.cluster.bound_radius = graphicsGetModelBoundRadius(model);

    // During a phase the entity waits in the creating thread's own buffer, so the slices being
    // walked never change.
    if (thread == -1)
        entityListAppend(&entities, entity);
    else
        entityListAppend(&create_buffers[thread], entity);
    return entity;
}

void destroyEntity(int32_t thread, Entity* entity) {
    entityListRemove(&entities, entity);
    std::free(entity);
    if (thread != -1)
        delete_counts[thread]++;
}

void entitiesProcessCreateDelete() {
    int32_t removed = 0;
    for (int t = 0; t < thread_count; t++) {
        removed += delete_counts[t];
        delete_counts[t] = 0;
    }
    if (removed != 0)
        entityListCleanNulls(&entities);

    // Thread order, then creation order: the result does not depend on thread timing.
    for (int t = 0; t < thread_count; t++) {
        EntityList* buffer = &create_buffers[t];
        for (int32_t i = 0; i < buffer->length; i++)
            entityListAppend(&entities, buffer->slots[i]);
        buffer->length = 0;
    }
}

// ---- world generation (start-up) ---------------------------------------------------------------

void entitiesInitStore() {
    entityListInit(&entities);
    delete_counts = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * thread_count));
    create_buffers = static_cast<EntityList*>(std::malloc(sizeof(EntityList) * thread_count));
    for (int t = 0; t < thread_count; t++) {
        delete_counts[t] = 0;
        entityListInit(&create_buffers[t]);
    }
}

void entitiesGenerate() {
    entitiesInitStore();

    // The player comes first so it holds slot 0, which always lies in the main thread's slice.
    KindData player_data{};
    player_data.player.orientation = quatIdentity();
    player = createEntity(-1, ENTITY_PLAYER, vec3Zero(), vec3Zero(), player_data, nullptr);

    for (int i = 0; i < CLUSTER_COUNT; i++)
        generateCluster();
}

int32_t entitiesInit() {
    entitiesGenerate();
    // All cluster models reach the vertex buffer in one upload.
    modelsSubmit();
    return 0;
}

// ---- per-frame behaviour -----------------------------------------------------------------------

void entitiesTick(int32_t thread, Entity* entity, double dt) {
    (void)thread; // for behaviour that creates or removes entities; none does yet
    switch (entity->type) {
    case ENTITY_PLAYER:
        playerTick(entity);
        break;
    case ENTITY_CLUSTER:
        clusterTick(entity, dt);
        break;
    default:
        break;
    }
    entityMove(&entity->position, entity->velocity, dt);
}

void entitiesDraw(int32_t thread, Entity* entity) {
    if (entity->type != ENTITY_CLUSTER)
        return;
    const ClusterData* cluster = &entity->kind_data.cluster;
    // Culling first: a cluster out of view costs one sphere test and nothing more.
    if (!graphicsSphereInView(entity->position, cluster->bound_radius))
        return;
    const quat rotation = quatRotate(cluster->spin_axis, cluster->spin_angle);
    graphicsDrawModel(thread, entity->position, entity->model, rotation);
}
