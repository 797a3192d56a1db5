// Tests of the entity store (deferred creation and removal), world generation and behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ent_main.h"
#include "ent_main_local.h"
#include "fake_input.h"
#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "graph_models_local.h"
#include "growable.h"
#include "main.h"
#include "main_local.h"
#include "threads.h"
#include "threads_local.h"
#include "util.h"
#include "util_local.h"

namespace {

// Slack for results that pass through sines, cosines or normalisation. Values that must come out
// unchanged are compared exactly instead.
constexpr double TOLERANCE = 1e-9;

// Makes an entity at rest at the origin with zeroed kind data. Thread -1 stands for the main
// thread outside a phase, and 0 and up name the thread whose creation buffer is used.
Entity* makeEntity(int32_t thread, EntityType type = ENTITY_CLUSTER, Model* model = nullptr) {
    return createEntity(thread, type, vec3Zero(), vec3Zero(), KindData{}, model);
}

// A store for three threads, without starting any: the store only needs thread_count.
class EntityStore : public testing::Test {
  protected:
    void SetUp() override {
        // Must come before the store is set up, which makes one creation buffer and one removal
        // counter for each thread.
        thread_count = 3;
        entitiesInitStore();
    }
};

TEST_F(EntityStore, StartsEmptyWithOneBufferAndCounterPerThread) {
    EXPECT_EQ(entities.length, 0);
    EXPECT_EQ(entities.allocated, 256);
    for (int t = 0; t < 3; t++) {
        EXPECT_EQ(delete_counts[t], 0);
        EXPECT_EQ(create_buffers[t].length, 0);
        EXPECT_EQ(create_buffers[t].allocated, 256);
    }
}

TEST_F(EntityStore, MainThreadCreationJoinsTheWorldAtOnce) {
    Entity* a = makeEntity(-1);
    Entity* b = makeEntity(-1);
    ASSERT_EQ(entities.length, 2);
    EXPECT_EQ(entities.slots[0], a);
    EXPECT_EQ(entities.slots[1], b);
    // The index has to match the slot in the world list, because removal finds the entity's slot
    // through it.
    EXPECT_EQ(b->index, 1);
    for (int t = 0; t < 3; t++)
        EXPECT_EQ(create_buffers[t].length, 0);
}

TEST_F(EntityStore, PhaseCreationWaitsInItsBufferUntilTheMerge) {
    // One entity already in the world makes buffer slots and world slots differ, so the merge has
    // to renumber the newcomers.
    Entity* resident = makeEntity(-1);
    Entity* a = makeEntity(2);
    Entity* b = makeEntity(2);
    // Created last but by the lowest thread, so it must come out ahead of a and b. The merged
    // order depends on thread number, not on the order of the calls across threads.
    Entity* c = makeEntity(0);

    // Held back: not in the world, indices are buffer slots.
    ASSERT_EQ(entities.length, 1);
    EXPECT_EQ(entities.slots[0], resident);
    EXPECT_EQ(create_buffers[2].length, 2);
    EXPECT_EQ(create_buffers[2].slots[0], a);
    EXPECT_EQ(create_buffers[2].slots[1], b);
    EXPECT_EQ(create_buffers[0].slots[0], c);
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(b->index, 1);
    EXPECT_EQ(c->index, 0);

    entitiesProcessCreateDelete();

    // Grouped by creating thread, thread 0 first, each group in creation order.
    ASSERT_EQ(entities.length, 4);
    const Entity* expected[] = {resident, c, a, b};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(entities.slots[i], expected[i]) << "slot " << i;
        // The merge replaces the buffer slot with the world slot: a goes from index 0 to 2, and b
        // from 1 to 3.
        EXPECT_EQ(entities.slots[i]->index, i) << "slot " << i;
    }
    for (int t = 0; t < 3; t++)
        EXPECT_EQ(create_buffers[t].length, 0);
}

TEST_F(EntityStore, QuietMergeChangesNothing) {
    std::vector<Entity*> made;
    for (int i = 0; i < 5; i++)
        made.push_back(makeEntity(-1));
    // Nothing is buffered and no removal is counted, so the merge has neither gaps to close nor
    // entities to append.
    entitiesProcessCreateDelete();
    ASSERT_EQ(entities.length, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(entities.slots[i], made[i]);
        EXPECT_EQ(made[i]->index, i);
    }
    for (int t = 0; t < 3; t++) {
        EXPECT_EQ(delete_counts[t], 0);
        EXPECT_EQ(create_buffers[t].length, 0);
    }
}

TEST_F(EntityStore, PhaseRemovalKeepsLengthUntilTheMergeClosesTheGaps) {
    std::vector<Entity*> made;
    for (int i = 0; i < 5; i++)
        made.push_back(makeEntity(-1));

    // Two threads each remove one entity. Each raises only its own counter, so the merge has to
    // look at all the counters, not just the first.
    destroyEntity(1, made[1]);
    destroyEntity(2, made[3]);
    EXPECT_EQ(entities.length, 5);
    // A removed entity leaves a null slot and the others keep their places, so indices held by the
    // rest of the phase stay valid. Code that walks the list before the merge must expect null.
    EXPECT_EQ(entities.slots[1], nullptr);
    EXPECT_EQ(entities.slots[3], nullptr);
    EXPECT_EQ(delete_counts[0], 0);
    EXPECT_EQ(delete_counts[1], 1);
    EXPECT_EQ(delete_counts[2], 1);

    entitiesProcessCreateDelete();
    ASSERT_EQ(entities.length, 3);
    const Entity* expected[] = {made[0], made[2], made[4]};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(entities.slots[i], expected[i]);
        // Survivors keep their order and get new indices: made[2] moves from slot 2 to 1, and
        // made[4] from 4 to 2.
        EXPECT_EQ(entities.slots[i]->index, i);
    }
    for (int t = 0; t < 3; t++)
        EXPECT_EQ(delete_counts[t], 0);
}

TEST_F(EntityStore, MainThreadRemovalCountsNothingAndWaitsForACountedOne) {
    std::vector<Entity*> made;
    for (int i = 0; i < 4; i++)
        made.push_back(makeEntity(-1));

    // Thread -1 has no counter to raise, so this removal only empties the slot.
    destroyEntity(-1, made[1]);
    for (int t = 0; t < 3; t++)
        EXPECT_EQ(delete_counts[t], 0);
    entitiesProcessCreateDelete();
    // Nobody counted a removal, so the hole survives the merge.
    EXPECT_EQ(entities.length, 4);
    EXPECT_EQ(entities.slots[1], nullptr);

    // One counted removal is enough to start the compaction, which then closes every hole,
    // including the older uncounted one. Slots 1 and 2 are both null here, so four slots shrink to
    // two.
    destroyEntity(0, made[2]);
    entitiesProcessCreateDelete();
    ASSERT_EQ(entities.length, 2);
    EXPECT_EQ(entities.slots[0], made[0]);
    EXPECT_EQ(entities.slots[1], made[3]);
    EXPECT_EQ(made[3]->index, 1);
}

TEST_F(EntityStore, RemovalsAndCreationsInOneTickMergeCompactedThenAppended) {
    std::vector<Entity*> made;
    for (int i = 0; i < 3; i++)
        made.push_back(makeEntity(-1));
    // Waits in thread 1's buffer while another thread removes a resident, so the merge has both
    // kinds of work to do.
    Entity* fresh = makeEntity(1);
    destroyEntity(0, made[0]);

    entitiesProcessCreateDelete();
    ASSERT_EQ(entities.length, 3);
    EXPECT_EQ(entities.slots[0], made[1]);
    EXPECT_EQ(entities.slots[1], made[2]);
    EXPECT_EQ(entities.slots[2], fresh);
    // The three residents shrink to two first, and the newcomer then takes slot 2. Appending
    // before compacting would have given it index 3 for a time.
    EXPECT_EQ(fresh->index, 2);
}

TEST_F(EntityStore, RemovingAnEntityStillInItsCreationBufferIsFatal) {
    // Fills world slot 0, so the pending entity's index points at a real but different entity.
    // EXPECT_EXIT runs the removal in a child process, so the exit does not end the test program.
    makeEntity(-1);
    Entity* pending = makeEntity(1);
    // Its index (0) names a slot of its buffer; slot 0 of the world holds someone else.
    EXPECT_EXIT(destroyEntity(1, pending), testing::ExitedWithCode(1),
                testing::Matcher<const std::string&>("Fatal Entity Error: Index mismatch!\n"));
}

// createEntity copies everything, then takes bound_radius from the model for every kind.
struct BoundRadiusCase {
    const char* name;
    EntityType type;
    // Selects between the test's local model and a null model; without a model the radius must be
    // 0.
    bool with_model;
    double expected;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// failure messages in place of raw bytes. The other PrintTo functions below do the same for their
// case types.
void PrintTo(const BoundRadiusCase& c, std::ostream* os) {
    *os << c.name;
}

class CreateEntityBoundRadius : public testing::TestWithParam<BoundRadiusCase> {};

TEST_P(CreateEntityBoundRadius, OverwritesTheFirstKindValue) {
    const BoundRadiusCase& c = GetParam();
    thread_count = 1;
    entitiesInitStore();
    // The radius of 42.5 lies outside the 7.5 to 12.5 used for the kind values, so its source is
    // unmistakable.
    Model model{PRIMITIVE_TRIANGLES, 12, 6, 42.5};
    // Fills the six values with 7.5, 8.5 and so on up to 12.5. The first shares its place with
    // bound_radius and must be replaced, while the other five must arrive as passed.
    KindData data{};
    for (int i = 0; i < 6; i++)
        data.values[i] = 7.5 + i;
    const vec3 position{1.0, 2.0, 3.0};
    const vec3 velocity{-4.0, 5.0, -6.0};

    Entity* e = createEntity(-1, c.type, position, velocity, data, c.with_model ? &model : nullptr);

    EXPECT_EQ(e->type, c.type);
    EXPECT_EQ(e->model, c.with_model ? &model : nullptr);
    // Read through the cluster view even for players and unknown kinds, since the radius is
    // written to the same place whatever the type. A caller cannot pass a meaningful first value
    // through createEntity.
    EXPECT_EQ(e->kind_data.cluster.bound_radius, c.expected);
    for (int i = 1; i < 6; i++)
        EXPECT_EQ(e->kind_data.values[i], 7.5 + i) << "value " << i;
    EXPECT_EQ(e->position.x, 1.0);
    EXPECT_EQ(e->position.y, 2.0);
    EXPECT_EQ(e->position.z, 3.0);
    EXPECT_EQ(e->velocity.x, -4.0);
    EXPECT_EQ(e->velocity.y, 5.0);
    EXPECT_EQ(e->velocity.z, -6.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CreateEntityBoundRadius,
    testing::Values(BoundRadiusCase{"ClusterWithoutModel", ENTITY_CLUSTER, false, 0.0},
                    BoundRadiusCase{"ClusterWithModel", ENTITY_CLUSTER, true, 42.5},
                    BoundRadiusCase{"PlayerWithoutModel", ENTITY_PLAYER, false, 0.0},
                    BoundRadiusCase{"PlayerWithModel", ENTITY_PLAYER, true, 42.5},
                    BoundRadiusCase{"OtherKindWithModel", static_cast<EntityType>(7), true, 42.5}),
    [](const testing::TestParamInfo<BoundRadiusCase>& info) {
        // GoogleTest builds the test's name from this, so case names must be unique and hold only
        // letters, digits and underscores.
        return std::string(info.param.name);
    });

// ---- world generation ------------------------------------------------------------------------

constexpr uint32_t WORLD_SEED = 20240611;

// Prepares what entitiesGenerate needs without a window: a known random sequence, texture
// dimensions set by hand, the model store and the threads. The replay test relies on generation
// starting from the first draw after this seed, so no step added after the seed may draw random
// numbers.
void prepareGeneration(int threads) {
    util::seed(WORLD_SEED);
    tex_width = 512;
    tex_height = 512;
    modelsAllocStore();
    ASSERT_EQ(threadsInit(threads), 0);
}

class WorldGeneration : public testing::Test {
  protected:
    // Runs even when an assertion ends the test early, so the worker threads do not outlive it.
    void TearDown() override { threadsShutdown(); }
};

TEST_F(WorldGeneration, BuildsThePlayerAndAllClustersAtTheOrigin) {
    prepareGeneration(4);
    entitiesGenerate();

    // The player and the clusters; the list doubled from its start as often as that needed.
    ASSERT_EQ(entities.length, CLUSTER_COUNT + 1);
    int32_t room = GROWABLE_START_ENTRIES;
    while (room < CLUSTER_COUNT + 1)
        room *= 2;
    EXPECT_EQ(entities.allocated, room);
    ASSERT_EQ(entities.slots[0], player);
    EXPECT_EQ(player->type, ENTITY_PLAYER);
    EXPECT_EQ(player->index, 0);
    EXPECT_EQ(player->model, nullptr);
    EXPECT_TRUE(vec3IsZero(player->position));
    EXPECT_TRUE(vec3IsZero(player->velocity));
    // World generation must set the identity rotation itself, because an all-zero quaternion is
    // not a rotation.
    const quat o = player->kind_data.player.orientation;
    EXPECT_EQ(o.x, 0.0);
    EXPECT_EQ(o.y, 0.0);
    EXPECT_EQ(o.z, 0.0);
    EXPECT_EQ(o.w, 1.0);

    int empty_models = 0;
    for (int i = 1; i < entities.length; i++) {
        const Entity* e = entities.slots[i];
        ASSERT_NE(e, nullptr) << "slot " << i;
        const ClusterData& c = e->kind_data.cluster;
        ASSERT_EQ(e->type, ENTITY_CLUSTER) << "slot " << i;
        ASSERT_EQ(e->index, i);
        ASSERT_NE(e->model, nullptr) << "slot " << i;
        ASSERT_TRUE(vec3IsZero(e->position)) << "slot " << i;
        // The axis is normalised after its random components are drawn, so its length is 1 only up
        // to rounding.
        ASSERT_NEAR(vec3Length(c.spin_axis), 1.0, TOLERANCE) << "slot " << i;
        // The speed is a random factor times 512 along a unit direction. The tolerance covers the
        // rounding of that direction's length.
        ASSERT_LE(vec3Length(e->velocity), 512.0 + TOLERANCE) << "slot " << i;
        ASSERT_GE(c.spin_rate, -PI / 2) << "slot " << i;
        ASSERT_LE(c.spin_rate, PI / 2) << "slot " << i;
        ASSERT_EQ(c.spin_angle, 0.0) << "slot " << i;
        // An exact comparison, because the radius is copied from the model and not calculated
        // again.
        ASSERT_EQ(c.bound_radius, e->model->bound_radius) << "slot " << i;
        // Adds 1 for each model without vertices. Such clusters still have a model and take a slot
        // in the world.
        empty_models += e->model->vertex_count == 0;
    }
    // About a sixteenth of the clusters have no triangles: within nine standard deviations of the
    // binomial count.
    const double expected_empty = CLUSTER_COUNT / 16.0;
    // A binomial count with chance 1/16 has variance n/16 * 15/16. For n = 1600 that gives 100
    // expected, a deviation of about 9.7 and a spread of about 87. The seed is fixed, so the
    // result is the same on each run unless the order or number of draws changes.
    const double spread = 9.0 * std::sqrt(expected_empty * 15.0 / 16.0);
    EXPECT_GT(empty_models, expected_empty - spread);
    EXPECT_LT(empty_models, expected_empty + spread);

    // Generation adds its entities directly to the world, so no buffer or counter may hold work
    // for a later merge.
    for (int t = 0; t < thread_count; t++) {
        EXPECT_EQ(create_buffers[t].length, 0);
        EXPECT_EQ(delete_counts[t], 0);
    }
}

TEST_F(WorldGeneration, EachClusterTakesItsModelDrawsThenEightOwnDraws) {
    prepareGeneration(1);
    entitiesGenerate();
    // Replay the generator: the first clusters' fields follow bit for bit from the sequence. The
    // replayed models stay staged behind the world's; like every model they are never freed.
    static Model* replayed[4];
    // Rewinds the sequence to where entitiesGenerate began. The replay lines up only because the
    // player, made first, uses no draws.
    util::seed(WORLD_SEED);
    // Starts at 1 because slot 0 holds the player. Three clusters in a row also show that each one
    // uses exactly as many draws as the replay, since one draw too many would shift all that
    // follow.
    for (int i = 1; i <= 3; i++) {
        SCOPED_TRACE("cluster in slot " + std::to_string(i));
        // Must run before the eight draws below, because the model takes its own numbers from the
        // same sequence first. The static array keeps the pointers reachable after the test ends.
        const Model* model = replayed[i] = modelsCluster();
        // One draw per statement fixes the order: axis x, y, z, then spin rate, speed, and
        // direction x, y, z. Swapping any two of these lines pairs the numbers with the wrong
        // fields.
        const double ax = util::random1();
        const double ay = util::random1();
        const double az = util::random1();
        const double r = util::random1();
        const double s = util::random1();
        const double dx = util::random1();
        const double dy = util::random1();
        const double dz = util::random1();
        const vec3 axis = vec3Normalize(vec3{ax, ay, az});
        // The direction is made a unit vector before scaling, so the speed depends on s alone. A
        // negative s reverses the direction.
        const vec3 velocity = vec3Multiply(vec3Normalize(vec3{dx, dy, dz}), s * 512.0);

        const Entity* e = entities.slots[i];
        const ClusterData& c = e->kind_data.cluster;
        EXPECT_EQ(e->model->vertex_count, model->vertex_count);
        EXPECT_EQ(c.bound_radius, model->bound_radius);
        // Exact equality holds only while this test and the generator do the same floating-point
        // operations in the same order. Rearranging a formula in either place can change the last
        // bit and fail here.
        EXPECT_EQ(c.spin_axis.x, axis.x);
        EXPECT_EQ(c.spin_axis.y, axis.y);
        EXPECT_EQ(c.spin_axis.z, axis.z);
        EXPECT_EQ(c.spin_rate, (r * PI) / 2.0);
        EXPECT_EQ(e->velocity.x, velocity.x);
        EXPECT_EQ(e->velocity.y, velocity.y);
        EXPECT_EQ(e->velocity.z, velocity.z);
    }
}

// ---- player behaviour ------------------------------------------------------------------------

Entity restingPlayer() {
    // Starts all zero, which puts the player at rest at the origin. The orientation has to be set
    // separately, because a zero quaternion would turn every vector into zero.
    Entity e{};
    e.type = ENTITY_PLAYER;
    e.kind_data.player.orientation = quatIdentity();
    return e;
}

// The player looks along its own -Z axis, so turning that vector by the orientation gives the view
// direction in the world.
vec3 forwardOf(const Entity& e) {
    return quatMultiplyVector(e.kind_data.player.orientation, vec3{0.0, 0.0, -1.0});
}

void expectVecNear(vec3 actual, vec3 expected, double tolerance = TOLERANCE) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

struct KeyCase {
    const char* name;
    // All of these are held together during the tick.
    std::vector<int> keys;
    vec3 expected_position; // after one tick of 0.01 s from the origin, identity orientation
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(PlayerKeys, OneTickOfTenMillisecondsFromTheOrigin) {
    const KeyCase& c = GetParam();
    // Starts with no key held, so keys from an earlier case cannot leak into this one.
    fake_input::install();
    for (int key : c.keys)
        fake_input::held[key] = true;
    Entity e = restingPlayer();

    // Ticks a single entity on the stack, on behalf of thread 0. It never joins the entity store,
    // so no merge is needed.
    entitiesTick(0, &e, 0.01);

    expectVecNear(e.position, c.expected_position);
    // The tick lasts 0.01 s, so velocity is the movement times 100: 10.24 units mean 1024 units
    // per second. The tolerance grows by the same factor, from 1e-9 to 1e-7.
    expectVecNear(e.velocity, vec3Multiply(c.expected_position, 100.0), 1e-7);
    // Keys never turn the player.
    const quat o = e.kind_data.player.orientation;
    EXPECT_EQ(o.x, 0.0);
    EXPECT_EQ(o.y, 0.0);
    EXPECT_EQ(o.z, 0.0);
    EXPECT_EQ(o.w, 1.0);
}

// One key gives 1024 * 0.01 = 10.24 units. Two keys for the same direction count once, and
// opposite keys cancel. Perpendicular keys are not scaled down: W with D moves 10.24 on both axes,
// about 14.48 in total.
INSTANTIATE_TEST_SUITE_P(
    Movement, PlayerKeys,
    testing::Values(KeyCase{"W", {GLFW_KEY_W}, {0.0, 0.0, -10.24}},
                    KeyCase{"Up", {GLFW_KEY_UP}, {0.0, 0.0, -10.24}},
                    KeyCase{"A", {GLFW_KEY_A}, {-10.24, 0.0, 0.0}},
                    KeyCase{"Left", {GLFW_KEY_LEFT}, {-10.24, 0.0, 0.0}},
                    KeyCase{"D", {GLFW_KEY_D}, {10.24, 0.0, 0.0}},
                    KeyCase{"S", {GLFW_KEY_S}, {0.0, 0.0, 10.24}},
                    KeyCase{"Down", {GLFW_KEY_DOWN}, {0.0, 0.0, 10.24}},
                    KeyCase{"LeftAndRight", {GLFW_KEY_LEFT, GLFW_KEY_RIGHT}, {0.0, 0.0, 0.0}},
                    KeyCase{"WAndS", {GLFW_KEY_W, GLFW_KEY_S}, {0.0, 0.0, 0.0}},
                    KeyCase{"WAndD", {GLFW_KEY_W, GLFW_KEY_D}, {10.24, 0.0, -10.24}},
                    KeyCase{"LeftArrowAndA", {GLFW_KEY_LEFT, GLFW_KEY_A}, {-10.24, 0.0, 0.0}},
                    KeyCase{"None", {}, {0.0, 0.0, 0.0}}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(PlayerBehaviour, OppositeKeysGiveExactlyZeroVelocityAndNoMovement) {
    fake_input::install({GLFW_KEY_LEFT, GLFW_KEY_RIGHT});
    Entity e = restingPlayer();
    // Away from the origin on all three axes, so a reset of the position would show as well as a
    // drift.
    e.position = vec3{5.0, -6.0, 7.0};
    entitiesTick(0, &e, 0.1);
    EXPECT_TRUE(vec3IsZero(e.velocity));
    EXPECT_EQ(e.position.x, 5.0);
    EXPECT_EQ(e.position.y, -6.0);
    EXPECT_EQ(e.position.z, 7.0);
}

TEST(PlayerBehaviour, StopsAsSoonAsTheKeyIsReleased) {
    fake_input::install({GLFW_KEY_W});
    Entity e = restingPlayer();
    entitiesTick(0, &e, 0.01);
    // Taken after one tick with W held. The three ticks that follow have no key held and must
    // leave the position exactly here, so there is no coasting.
    const vec3 moved = e.position;
    fake_input::install();
    for (int i = 0; i < 3; i++)
        entitiesTick(0, &e, 0.01);
    EXPECT_TRUE(vec3IsZero(e.velocity));
    EXPECT_EQ(e.position.z, moved.z);
}

TEST(PlayerBehaviour, NoInputKeepsOrientationAndPositionFromTickToTick) {
    fake_input::install();
    Entity e = restingPlayer();
    e.position = vec3{1.5, 2.5, -3.5};
    // An arbitrary tilted orientation, whose components are not round numbers. Normalising it
    // again or multiplying it by a near-identity turn on each tick could change its last bits.
    e.kind_data.player.orientation = quatRotate(vec3Normalize(vec3{1.0, 2.0, 3.0}), 0.7);
    const Entity before = e;
    for (int i = 0; i < 5; i++)
        entitiesTick(0, &e, 0.05);
    // Compares bytes, not values, so even a change of sign on a zero would fail.
    EXPECT_EQ(std::memcmp(&e.position, &before.position, sizeof(vec3)), 0);
    EXPECT_EQ(std::memcmp(&e.kind_data, &before.kind_data, sizeof(KindData)), 0);
}

TEST(PlayerBehaviour, HalfTurnOfCursorToTheRightThenWMovesAlongPlusZ) {
    fake_input::install();
    Entity e = restingPlayer();
    // Cursor movement of 1024 units makes a full turn, so 512 gives half of 2 pi, which is pi.
    c_offset_x = 512.0;
    entitiesTick(0, &e, 0.01);
    // Half a turn about +Y: forward now points along +Z, up stays up.
    const quat o = e.kind_data.player.orientation;
    // The sign is ignored because a quaternion and its negative describe the same rotation.
    EXPECT_NEAR(std::fabs(o.y), 1.0, TOLERANCE);
    EXPECT_NEAR(o.x, 0.0, TOLERANCE);
    EXPECT_NEAR(o.z, 0.0, TOLERANCE);
    EXPECT_NEAR(o.w, 0.0, TOLERANCE);
    expectVecNear(forwardOf(e), vec3{0.0, 0.0, 1.0});
    // Turning alone must not move the player, since no key is held in this tick.
    expectVecNear(e.position, vec3{0.0, 0.0, 0.0});

    // Holds W for the next tick. Movement must follow the turned orientation, so the key that
    // moved along -Z at the start now moves along +Z.
    fake_input::install({GLFW_KEY_W});
    entitiesTick(0, &e, 0.01);
    expectVecNear(e.position, vec3{0.0, 0.0, 10.24});
}

struct TurnCase {
    const char* name;
    // Cursor movement for the tick: positive x turns right and positive y turns down, with 256
    // units to a quarter turn.
    double cursor_x;
    double cursor_y;
    vec3 forward; // (0, 0, -1) turned by the new orientation
    vec3 up;      // (0, 1, 0) turned by the new orientation
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerTurn : public testing::TestWithParam<TurnCase> {};

TEST_P(PlayerTurn, CursorTurnsInThePlayersOwnFrame) {
    const TurnCase& c = GetParam();
    fake_input::install();
    Entity e = restingPlayer();
    // Set after the input is installed and before the tick that reads them.
    c_offset_x = c.cursor_x;
    c_offset_y = c.cursor_y;
    entitiesTick(0, &e, 0.01);
    // Forward alone would miss a roll about the view direction. Checking up as well fixes the
    // whole orientation.
    expectVecNear(forwardOf(e), c.forward);
    expectVecNear(quatMultiplyVector(e.kind_data.player.orientation, vec3{0.0, 1.0, 0.0}), c.up);
}

// In RightThenDown, the yaw turns forward to +X and leaves up at +Y. The pitch then turns forward
// down to -Y and brings up to the old forward, +X. Pitching first and then turning about the
// player's own up axis would end with forward at +X and up at -Z, so the case tells the two orders
// apart.
INSTANTIATE_TEST_SUITE_P(
    Cursor, PlayerTurn,
    testing::Values(TurnCase{"QuarterRight", 256.0, 0.0, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}},
                    TurnCase{"QuarterLeft", -256.0, 0.0, {-1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}},
                    TurnCase{"QuarterDown", 0.0, 256.0, {0.0, -1.0, 0.0}, {0.0, 0.0, -1.0}},
                    TurnCase{"QuarterUp", 0.0, -256.0, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}},
                    // Yaw first, then pitch about the already turned right-hand axis.
                    TurnCase{"RightThenDown", 256.0, 256.0, {0.0, -1.0, 0.0}, {1.0, 0.0, 0.0}}),
    [](const testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// ---- cluster and other behaviour ---------------------------------------------------------------

struct SpinCase {
    const char* name;
    double angle;
    double rate;
    // Length of the tick in seconds; the angle advances by rate times dt before it is wrapped.
    double dt;
    double expected;
};

void PrintTo(const SpinCase& c, std::ostream* os) {
    *os << c.name;
}

class ClusterSpin : public testing::TestWithParam<SpinCase> {};

TEST_P(ClusterSpin, AdvancesAndWrapsIntoMinusPiToPi) {
    const SpinCase& c = GetParam();
    // Velocity and position stay zero, so only the spin can change.
    Entity e{};
    e.type = ENTITY_CLUSTER;
    e.kind_data.cluster.spin_axis = vec3{0.0, 1.0, 0.0};
    e.kind_data.cluster.spin_angle = c.angle;
    e.kind_data.cluster.spin_rate = c.rate;
    entitiesTick(0, &e, c.dt);
    // Tighter than the general tolerance, because the result takes only a multiplication, an
    // addition and at most one shift by a full turn.
    EXPECT_NEAR(e.kind_data.cluster.spin_angle, c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Angles, ClusterSpin,
    testing::Values(SpinCase{"PastPi", 3.1, 1.0, 0.1, 3.2 - TWO_PI},
                    SpinCase{"PastMinusPi", -3.1, -1.0, 0.1, -3.2 + TWO_PI},
                    SpinCase{"Inside", 0.5, 1.0, 0.1, 0.6},
                    SpinCase{"JustBelowPi", 3.0, 1.0, 0.1, 3.1},
                    SpinCase{"ExactlyPi", PI, 0.0, 0.1, PI},
                    SpinCase{"ExactlyMinusPi", -PI, 0.0, 0.1, -PI},
                    SpinCase{"FastestPastPi", 3.1, PI / 2, 0.1, 3.1 + PI / 20 - TWO_PI}),
    [](const testing::TestParamInfo<SpinCase>& info) { return std::string(info.param.name); });

struct MoveCase {
    const char* name;
    EntityType type;
    vec3 velocity;
    double dt;
    vec3 expected;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class CommonMovement : public testing::TestWithParam<MoveCase> {};

TEST_P(CommonMovement, PositionFollowsVelocity) {
    const MoveCase& c = GetParam();
    fake_input::install();
    Entity e{};
    e.type = c.type;
    // A start of 1 on each axis shows that movement is added to the position and does not replace
    // it.
    e.position = vec3{1.0, 1.0, 1.0};
    e.velocity = c.velocity;
    e.kind_data.cluster.spin_axis = vec3{0.0, 0.0, 1.0};
    e.kind_data.cluster.spin_rate = 0.5;
    entitiesTick(0, &e, c.dt);
    expectVecNear(e.position, c.expected);
}

// The Cluster case moves by velocity times 0.5 s: 1 + 5 = 6, 1 - 10 = -9 and 1 + 15 = 16. Types 7
// and 99 have no behaviour of their own here, yet they move by the same rule.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CommonMovement,
    testing::Values(
        MoveCase{"Cluster", ENTITY_CLUSTER, {10.0, -20.0, 30.0}, 0.5, {6.0, -9.0, 16.0}},
        MoveCase{"RestingCluster", ENTITY_CLUSTER, {0.0, 0.0, 0.0}, 0.5, {1.0, 1.0, 1.0}},
        MoveCase{"OtherKind", static_cast<EntityType>(7), {2.0, 4.0, -8.0}, 0.25, {1.5, 2.0, -1.0}},
        MoveCase{"RestingOtherKind",
                 static_cast<EntityType>(99),
                 {0.0, 0.0, 0.0},
                 0.25,
                 {1.0, 1.0, 1.0}}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// W is held to show that the keys set the velocity of players only; an entity of another kind
// keeps the velocity it was given.
TEST(OtherKindBehaviour, KeepsItsVelocityAndKindData) {
    fake_input::install({GLFW_KEY_W});
    Entity e{};
    e.type = static_cast<EntityType>(7);
    e.velocity = vec3{2.0, 0.0, 0.0};
    for (int i = 0; i < 6; i++)
        e.kind_data.values[i] = 0.25 * (i + 1);
    // All six values are nonzero, so treating the entity as a cluster would advance a spin angle
    // and change these bytes.
    const KindData before = e.kind_data;
    entitiesTick(0, &e, 0.1);
    EXPECT_EQ(e.velocity.x, 2.0);
    EXPECT_EQ(std::memcmp(&e.kind_data, &before, sizeof(KindData)), 0);
}

// ---- drawing (no GL: draw lists and the camera are plain memory) --------------------------------

class EntityDrawing : public testing::Test {
  protected:
    void SetUp() override {
        // The threads come first, because the draw lists are made one for each thread.
        ASSERT_EQ(threadsInit(1), 0);
        graphicsInitDrawLists();
        // At the origin looking along -Z, as the player starts.
        graphicsCameraCompute(vec3Zero(), quatIdentity(), CAMERA_FOV, CAMERA_NEAR, 8192.0);
    }

    void TearDown() override { threadsShutdown(); }

    // Builds the entity by hand, without createEntity, so the bounding radius has to be copied
    // from the model here. The entity only points at the model, which must outlive it; the
    // fixture's members do.
    Entity clusterAt(vec3 position, Model* model) {
        Entity e{};
        e.type = ENTITY_CLUSTER;
        e.position = position;
        e.model = model;
        e.kind_data.cluster.bound_radius = model->bound_radius;
        e.kind_data.cluster.spin_axis = vec3{0.0, 0.0, 1.0};
        return e;
    }

    // Vertices 380 to 391 with a radius of 100. The empty model starts right behind them, at 380 +
    // 12 = 392.
    Model triangles{PRIMITIVE_TRIANGLES, 380, 12, 100.0};
    Model empty{PRIMITIVE_TRIANGLES, 392, 0, 0.0};
};

TEST_F(EntityDrawing, ClusterInViewQueuesOneWorldDrawOfItsModel) {
    Entity e = clusterAt(vec3{0.0, 0.0, -500.0}, &triangles);
    e.kind_data.cluster.spin_angle = PI / 2;
    entitiesDraw(0, &e);

    // Stops the test here if nothing was queued, before the first operation is read.
    ASSERT_EQ(draw_lists[0].length, 1);
    const DrawOp& op = draw_lists[0].ops[0];
    EXPECT_EQ(op.mode, DRAW_MODE_WORLD);
    EXPECT_EQ(op.primitive, PRIMITIVE_TRIANGLES);
    EXPECT_EQ(op.first, 380);
    EXPECT_EQ(op.vertex_count, 12);
    // Placed 500 units ahead and turned a quarter about Z by its spin: model +X goes to +Y.
    EXPECT_NEAR(op.matrix[14], -500.0f, 1e-3f);
    // Elements 0 and 1 are the x and y of the image of model +X. After a quarter turn about Z they
    // are the cosine and sine of 90 degrees, 0 and 1. Element 14 is the z of the translation, so
    // the matrix is stored column by column.
    EXPECT_NEAR(op.matrix[0], 0.0f, 1e-6f);
    EXPECT_NEAR(op.matrix[1], 1.0f, 1e-6f);
}

TEST_F(EntityDrawing, ClusterWhollyOutsideTheViewQueuesNothing) {
    // Each position is out of view by more than the radius of 100. At z = -9000 the nearest point
    // of the sphere is still 8900 away, past the far plane at 8192.
    const vec3 outside[] = {
        {0.0, 0.0, 500.0},    // behind the camera
        {0.0, 0.0, -9000.0},  // beyond the far plane
        {5000.0, 0.0, -10.0}, // far off to the right
    };
    for (vec3 p : outside) {
        Entity e = clusterAt(p, &triangles);
        entitiesDraw(0, &e);
    }
    // All three clusters share one list, so a single wrongly queued draw fails this check.
    EXPECT_EQ(draw_lists[0].length, 0);
}

TEST_F(EntityDrawing, EmptyClusterInViewStillQueuesADrawOfNoVertices) {
    // Its radius is 0, so only its centre can count for visibility, and that lies straight ahead.
    Entity e = clusterAt(vec3{0.0, 0.0, -500.0}, &empty);
    entitiesDraw(0, &e);
    ASSERT_EQ(draw_lists[0].length, 1);
    // Drawing does not filter on the vertex count, so code that reads the lists must accept
    // operations with zero vertices.
    EXPECT_EQ(draw_lists[0].ops[0].vertex_count, 0);
    EXPECT_EQ(draw_lists[0].ops[0].first, 392);
}

TEST_F(EntityDrawing, OnlyClustersAreEverDrawn) {
    // Apart from its type, this entity matches a cluster that would be drawn: in view, with a
    // model and a radius. Only the type can keep it out of the list.
    for (uint32_t type : {0u, 2u, 7u}) {
        Entity e = clusterAt(vec3{0.0, 0.0, -500.0}, &triangles);
        e.type = static_cast<EntityType>(type);
        entitiesDraw(0, &e);
    }
    EXPECT_EQ(draw_lists[0].length, 0);
}

} // namespace
