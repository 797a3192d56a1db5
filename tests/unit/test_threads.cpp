// Tests of the worker pool: partitioning, start-up and its failure, phases and their determinism.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ent_main.h"
#include "ent_main_local.h"
#include "fake_input.h"
#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "graph_models_local.h"
#include "main.h"
#include "main_local.h"
#include "temp_dir.h"
#include "threads.h"
#include "threads_local.h"
#include "util.h"
#include "util_local.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KORVANE_SANITIZED 1
#endif
#endif

namespace {

// The thread ids of this process (none if they cannot be listed).
std::vector<pid_t> taskIds() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return ids;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(dir);
    return ids;
}

// Threads of this process, the main thread included (and any a sanitizer runtime runs, so tests
// compare counts before and after, taking the first count with baselineTaskCount).
int taskCount() {
    const std::vector<pid_t> ids = taskIds();
    return ids.empty() ? -1 : static_cast<int>(ids.size());
}

// How long a joined thread may still be listed: for a moment on a busy machine or under an
// emulator, never for seconds.
constexpr auto GONE_TIMEOUT = std::chrono::seconds(5);

// Threads of this process once the count has come to expected, after threads were joined: the
// count is taken again until it matches or GONE_TIMEOUT has passed, and the last one returned.
int settledTaskCount(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + GONE_TIMEOUT;
    for (;;) {
        const int count = taskCount();
        if (count == expected || std::chrono::steady_clock::now() >= deadline)
            return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A sanitizer runtime may start a thread of its own with the first thread the process creates;
// one short-lived thread first makes that happen before the count is taken. A joined thread can
// still be listed for a moment, so the count waits until it is gone.
int baselineTaskCount() {
    pthread_t warm_up;
    pid_t warm_up_id = 0;
    if (pthread_create(
            &warm_up, nullptr,
            [](void* id) -> void* {
                *static_cast<pid_t*>(id) = static_cast<pid_t>(syscall(SYS_gettid));
                return nullptr;
            },
            &warm_up_id) == 0)
        pthread_join(warm_up, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + GONE_TIMEOUT;
    for (;;) {
        const std::vector<pid_t> ids = taskIds();
        if (std::find(ids.begin(), ids.end(), warm_up_id) == ids.end() ||
            std::chrono::steady_clock::now() >= deadline)
            return ids.empty() ? -1 : static_cast<int>(ids.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- partitioning (pure: reads entities.length and thread_count) --------------------------------

struct PartitionCase {
    int length;
    int threads;
    std::vector<std::pair<int, int>> slices;
};

void PrintTo(const PartitionCase& c, std::ostream* os) {
    *os << c.length << " entries over " << c.threads << " threads";
}

class Partition : public testing::TestWithParam<PartitionCase> {};

TEST_P(Partition, SlicesAreTheRoundedShares) {
    const PartitionCase& c = GetParam();
    entities.length = c.length;
    thread_count = c.threads;
    ASSERT_EQ(static_cast<int>(c.slices.size()), c.threads);
    for (int t = 0; t < c.threads; t++) {
        int start = -1;
        int end = -1;
        getEntityPartition(t, &start, &end);
        EXPECT_EQ(start, c.slices[t].first) << "thread " << t;
        EXPECT_EQ(end, c.slices[t].second) << "thread " << t;
    }
}

std::vector<std::pair<int, int>> oneEntryOver32() {
    std::vector<std::pair<int, int>> slices;
    for (int t = 0; t < 32; t++)
        slices.push_back(t < 15 ? std::pair{0, 0} : t == 15 ? std::pair{0, 1} : std::pair{1, 1});
    return slices;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Partition,
    testing::Values(
        PartitionCase{65537, 4, {{0, 16384}, {16384, 32769}, {32769, 49153}, {49153, 65537}}},
        PartitionCase{3, 4, {{0, 1}, {1, 2}, {2, 2}, {2, 3}}},
        PartitionCase{1, 32, oneEntryOver32()}, PartitionCase{5, 2, {{0, 3}, {3, 5}}},
        PartitionCase{0, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        PartitionCase{65537, 1, {{0, 65537}}}),
    [](const testing::TestParamInfo<PartitionCase>& info) {
        return std::to_string(info.param.length) + "Over" + std::to_string(info.param.threads);
    });

TEST(PartitionProperties, SlicesTileTheListAndDifferByAtMostOne) {
    for (int threads = 1; threads <= MAX_THREADS; threads++) {
        for (int length : {0, 1, 2, 7, 31, 32, 33, 100, 255, 1000, 65537}) {
            entities.length = length;
            thread_count = threads;
            int previous_end = 0;
            int smallest = length + 1;
            int largest = -1;
            for (int t = 0; t < threads; t++) {
                int start = 0;
                int end = 0;
                getEntityPartition(t, &start, &end);
                ASSERT_EQ(start, previous_end) << length << " over " << threads << ", thread " << t;
                ASSERT_LE(start, end);
                smallest = std::min(smallest, end - start);
                largest = std::max(largest, end - start);
                previous_end = end;
            }
            ASSERT_EQ(previous_end, length) << length << " over " << threads;
            ASSERT_LE(largest - smallest, 1) << length << " over " << threads;
        }
    }
}

// ---- the phase barrier -------------------------------------------------------------------------

// Whichever barrier the build uses (POSIX, or the pool's own): in every round no thread leaves
// its wait before the last one has arrived, round after round on the same barrier, with threads
// that hurry into the next round while others are still being woken from the last.
TEST(PhaseBarrierTest, NoThreadLeavesARoundBeforeTheLastArrives) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 2000;
    SysBarrier* barrier = sysBarrierCreate(THREADS);
    ASSERT_NE(barrier, nullptr);
    std::vector<std::atomic<int>> arrived(ROUNDS);
    std::atomic<int> early{0};
    auto run = [&] {
        for (int round = 0; round < ROUNDS; round++) {
            arrived[round].fetch_add(1);
            sysBarrierWait(barrier);
            if (arrived[round].load() != THREADS)
                early.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < THREADS; i++)
        threads.emplace_back(run);
    run();
    for (std::thread& t : threads)
        t.join();
    sysBarrierDestroy(barrier);
    EXPECT_EQ(early.load(), 0) << "waits that returned before every thread had arrived";
    for (int round = 0; round < ROUNDS; round++)
        ASSERT_EQ(arrived[round].load(), THREADS) << "round " << round;
}

TEST(PhaseBarrierTest, OfNoThreadsIsRefused) {
    EXPECT_EQ(sysBarrierCreate(0), nullptr);
}

// ---- start-up -----------------------------------------------------------------------------------

// Every case that starts a pool shuts it down afterwards, so the next case can start its own.
class ThreadsInit : public testing::Test {
  protected:
    void TearDown() override { threadsShutdown(); }
};

TEST_F(ThreadsInit, NonPositiveCountFailsAndChangesNothing) {
    const int tasks = baselineTaskCount();
    for (int count : {0, -3}) {
        thread_count = 7;
        EXPECT_EQ(threadsInit(count), 1) << count;
        EXPECT_EQ(thread_count, 7) << count;
        EXPECT_EQ(taskCount(), tasks) << count;
    }
}

TEST_F(ThreadsInit, OneThreadStartsNoWorker) {
    const int tasks = baselineTaskCount();
    ASSERT_EQ(threadsInit(1), 0);
    EXPECT_EQ(thread_count, 1);
    EXPECT_EQ(taskCount(), tasks);
}

TEST_F(ThreadsInit, ThirtyTwoThreadsStartThirtyOneWorkers) {
    const int tasks = baselineTaskCount();
    ASSERT_EQ(threadsInit(32), 0);
    EXPECT_EQ(thread_count, 32);
    EXPECT_EQ(taskCount(), tasks + 31);
}

// The pool leaves placement to the system: every thread of it, the main thread included, may
// run on every CPU the process had.
TEST_F(ThreadsInit, EveryThreadOfThePoolMayRunOnEveryCpu) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    baselineTaskCount();
    const std::vector<pid_t> before = taskIds();
    ASSERT_EQ(threadsInit(4), 0);
    for (pid_t id : taskIds()) {
        if (id != getpid() && std::find(before.begin(), before.end(), id) != before.end())
            continue; // not of this pool
        cpu_set_t mask;
        ASSERT_EQ(sched_getaffinity(id, sizeof mask, &mask), 0);
        EXPECT_TRUE(CPU_EQUAL(&mask, &allowed)) << "thread " << id;
    }
}

// The shutdown that tests rely on: it joins every worker and leaves the pool as at process
// start, so that a pool of another size starts and runs its phases after it.
TEST_F(ThreadsInit, ShutdownJoinsEveryWorkerAndAFreshPoolRuns) {
    const int tasks = baselineTaskCount();
    ASSERT_EQ(threadsInit(8), 0);
    ASSERT_EQ(taskCount(), tasks + 7);
    threadsShutdown();
    EXPECT_EQ(settledTaskCount(tasks), tasks);
    EXPECT_EQ(thread_count, 1);
    EXPECT_EQ(threads_do, PHASE_IDLE);

    ASSERT_EQ(threadsInit(3), 0);
    EXPECT_EQ(taskCount(), tasks + 2);
    entitiesInitStore();
    std::vector<Entity*> made;
    for (int i = 0; i < 6; i++)
        made.push_back(createEntity(-1, static_cast<EntityType>(7), vec3Zero(), vec3{1.0, 0.0, 0.0},
                                    KindData{}, nullptr));
    threadsTick(0.5);
    for (const Entity* e : made)
        EXPECT_EQ(e->position.x, 0.5);

    threadsShutdown();
    threadsShutdown(); // without a pool: nothing to stop
    EXPECT_EQ(settledTaskCount(tasks), tasks);
    EXPECT_EQ(thread_count, 1);
}

// A worker that cannot be started must fail threadsInit instead of leaving the first phase
// waiting forever; the workers that did start are called off, and a later attempt works. The
// failure is provoked by capping the address space so that only two more thread stacks fit.
TEST(ThreadsInitDeathTest, WorkerThatCannotStartFailsInitAndLeavesNoWorker) {
#ifdef KORVANE_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime reserves address space of its own";
#else
    EXPECT_EXIT(
        {
            alarm(30); // a hang would be the fault under test: turn it into a failure
            const int tasks = baselineTaskCount();
            pthread_attr_t attr;
            size_t stack_size = 0;
            pthread_getattr_default_np(&attr);
            pthread_attr_getstacksize(&attr, &stack_size);
            long vm_kb = 0;
            {
                std::ifstream status("/proc/self/status");
                std::string line;
                while (std::getline(status, line)) {
                    if (line.rfind("VmSize:", 0) == 0)
                        vm_kb = std::stol(line.substr(7));
                }
            }
            rlimit old_limit;
            getrlimit(RLIMIT_AS, &old_limit);
            rlimit capped = old_limit;
            capped.rlim_cur = static_cast<rlim_t>(vm_kb) * 1024 + stack_size * 5 / 2;
            setrlimit(RLIMIT_AS, &capped);

            const int failed = threadsInit(32);
            setrlimit(RLIMIT_AS, &old_limit);
            const int failed_tasks = settledTaskCount(tasks) - tasks;
            const int failed_count = thread_count;

            // The undone set-up leaves the pool free for a fresh start that works.
            const int retried = threadsInit(4);
            const int retried_tasks = taskCount() - tasks;
            entitiesInitStore();
            Entity* e = createEntity(-1, static_cast<EntityType>(7), vec3Zero(),
                                     vec3{1.0, 0.0, 0.0}, KindData{}, nullptr);
            for (int i = 0; i < 4; i++)
                createEntity(-1, static_cast<EntityType>(7), vec3Zero(), vec3Zero(), KindData{},
                             nullptr);
            threadsTick(2.0);
            std::fprintf(stderr, "init=%d workers=%d count=%d retry=%d workers=%d x=%g\n", failed,
                         failed_tasks, failed_count, retried, retried_tasks, e->position.x);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        testing::Matcher<const std::string&>("init=1 workers=0 count=1 retry=0 workers=3 x=2\n"));
#endif
}

// ---- phases -------------------------------------------------------------------------------------

Model test_model{PRIMITIVE_TRIANGLES, 380, 3, 10.0};

// Holes inside slices are skipped by both phases and the entries after them still visited.
struct HoleCase {
    int threads;
    std::vector<int> draws_per_list;
};

void PrintTo(const HoleCase& c, std::ostream* os) {
    *os << c.threads << " threads";
}

class PhaseWithHoles : public testing::TestWithParam<HoleCase> {
  protected:
    void TearDown() override { threadsShutdown(); }
};

TEST_P(PhaseWithHoles, SkipsHolesAndVisitsEveryOtherEntry) {
    const HoleCase& c = GetParam();
    ASSERT_EQ(threadsInit(c.threads), 0);
    graphicsInitDrawLists();
    entitiesInitStore();
    std::vector<Entity*> made;
    for (int i = 0; i < 6; i++) {
        made.push_back(createEntity(-1, ENTITY_CLUSTER, vec3{0.0, 0.0, -500.0},
                                    vec3{0.0, 0.0, -10.0}, KindData{}, &test_model));
    }
    // Uncounted removals: the holes stay through the merge.
    destroyEntity(-1, made[1]);
    destroyEntity(-1, made[4]);

    threadsTick(1.0);
    EXPECT_EQ(threads_do, PHASE_IDLE);
    ASSERT_EQ(entities.length, 6);
    EXPECT_EQ(entities.slots[1], nullptr);
    EXPECT_EQ(entities.slots[4], nullptr);
    for (int i : {0, 2, 3, 5})
        EXPECT_EQ(entities.slots[i]->position.z, -510.0) << "slot " << i;

    graphicsCameraCompute(vec3Zero(), quatIdentity(), CAMERA_FOV, CAMERA_NEAR, 8192.0);
    threadsDrawPhase();
    EXPECT_EQ(threads_do, PHASE_IDLE);
    for (int t = 0; t < c.threads; t++)
        EXPECT_EQ(draw_lists[t].length, c.draws_per_list[t]) << "list " << t;
}

INSTANTIATE_TEST_SUITE_P(Pools, PhaseWithHoles,
                         testing::Values(HoleCase{1, {4}}, HoleCase{2, {2, 2}},
                                         // 6 over 4: [0,2) [2,3) [3,5) [5,6)
                                         HoleCase{4, {1, 1, 1, 1}},
                                         // 6 over 8: two slices hold only a hole, two are empty
                                         HoleCase{8, {1, 0, 0, 1, 1, 0, 0, 1}}),
                         [](const testing::TestParamInfo<HoleCase>& info) {
                             return std::to_string(info.param.threads) + "Threads";
                         });

class PhaseTick : public testing::Test {
  protected:
    void TearDown() override { threadsShutdown(); }
};

TEST_F(PhaseTick, MergesAfterThePhaseSoNewEntitiesWaitOneTick) {
    ASSERT_EQ(threadsInit(3), 0);
    entitiesInitStore();
    std::vector<Entity*> made;
    for (int i = 0; i < 3; i++) {
        made.push_back(createEntity(-1, static_cast<EntityType>(7), vec3Zero(), vec3{1.0, 0.0, 0.0},
                                    KindData{}, nullptr));
    }
    // As behaviour would between the barriers: thread 2 removes one, thread 1 creates one.
    destroyEntity(2, made[0]);
    Entity* fresh = createEntity(1, static_cast<EntityType>(7), vec3Zero(), vec3{1.0, 0.0, 0.0},
                                 KindData{}, nullptr);

    threadsTick(0.5);
    ASSERT_EQ(entities.length, 3);
    EXPECT_EQ(entities.slots[0], made[1]);
    EXPECT_EQ(entities.slots[1], made[2]);
    EXPECT_EQ(entities.slots[2], fresh);
    EXPECT_EQ(fresh->index, 2);
    EXPECT_EQ(made[1]->position.x, 0.5);
    EXPECT_EQ(fresh->position.x, 0.0); // was still in its buffer during the phase

    threadsTick(0.5);
    EXPECT_EQ(fresh->position.x, 0.5);
    EXPECT_EQ(made[2]->position.x, 1.0);
}

TEST_F(PhaseTick, ManyFramesOnAFullPoolKeepLockStep) {
    ASSERT_EQ(threadsInit(MAX_THREADS), 0);
    graphicsInitDrawLists();
    entitiesInitStore();
    for (int i = 0; i < 1000; i++) {
        createEntity(-1, ENTITY_CLUSTER, vec3{0.0, 0.0, -100.0}, vec3{0.0, 0.0, -1.0}, KindData{},
                     &test_model);
    }
    graphicsCameraCompute(vec3Zero(), quatIdentity(), CAMERA_FOV, CAMERA_NEAR, 8192.0);
    for (int frame = 0; frame < 200; frame++) {
        threadsTick(0.01);
        threadsDrawPhase();
        int queued = 0;
        for (int t = 0; t < thread_count; t++) {
            queued += draw_lists[t].length;
            draw_lists[t].length = 0;
        }
        ASSERT_EQ(queued, 1000) << "frame " << frame;
    }
    for (int i = 0; i < entities.length; i++)
        ASSERT_NEAR(entities.slots[i]->position.z, -102.0, 1e-9);
}

// ---- the same world on one thread and on eight --------------------------------------------------

constexpr uint32_t WORLD_SEED = 77;

struct FrameInput {
    double dt;
    std::vector<int> keys;
    double cursor_x;
    double cursor_y;
};

const std::vector<FrameInput> FRAMES = {
    {0.016, {}, 0.0, 0.0},
    {0.1, {GLFW_KEY_W}, 30.0, -12.0},
    {0.05, {GLFW_KEY_W, GLFW_KEY_D}, -80.0, 40.0},
    {0.033, {GLFW_KEY_S}, 0.0, 0.0},
    {0.1, {}, 200.0, 0.0},
    {0.1, {GLFW_KEY_A, GLFW_KEY_UP}, 0.0, -60.0},
};

template <typename T> void writeRaw(std::ofstream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Builds the seeded world on a pool of the given size and runs FRAMES through the real phases.
// Writes every frame's draw operations, read list by list in thread order, and then every
// entity's full state to dump_path; writes per frame the number of non-empty lists to info_path.
int simulateWorld(int threads, const std::string& dump_path, const std::string& info_path) {
    util::seed(WORLD_SEED);
    tex_width = 512;
    tex_height = 512;
    modelsAllocStore();
    if (threadsInit(threads) != 0)
        return 10;
    graphicsInitDrawLists();
    entitiesGenerate();

    std::ofstream dump(dump_path, std::ios::binary);
    std::ofstream info(info_path);
    for (const FrameInput& frame : FRAMES) {
        fake_input::install();
        for (int key : frame.keys)
            fake_input::held[key] = true;
        c_offset_x = frame.cursor_x;
        c_offset_y = frame.cursor_y;

        threadsTick(frame.dt);
        graphicsCameraCompute(player->position, player->kind_data.player.orientation, CAMERA_FOV,
                              CAMERA_NEAR, 8192.0);
        threadsDrawPhase();

        int32_t total = 0;
        int non_empty = 0;
        for (int t = 0; t < thread_count; t++) {
            total += draw_lists[t].length;
            non_empty += draw_lists[t].length > 0;
        }
        writeRaw(dump, total);
        for (int t = 0; t < thread_count; t++) {
            for (int32_t i = 0; i < draw_lists[t].length; i++)
                writeRaw(dump, draw_lists[t].ops[i]);
            draw_lists[t].length = 0; // as submission leaves them
        }
        info << total << ' ' << non_empty << '\n';
    }

    writeRaw(dump, entities.length);
    for (int32_t i = 0; i < entities.length; i++) {
        const Entity* e = entities.slots[i];
        writeRaw(dump, e->type);
        writeRaw(dump, e->index);
        writeRaw(dump, e->position);
        writeRaw(dump, e->velocity);
        writeRaw(dump, e->kind_data);
        writeRaw(dump, e->model ? e->model->first : -1);
        writeRaw(dump, e->model ? e->model->vertex_count : -1);
    }
    dump.close();
    info.close();
    return dump.good() && info.good() ? 0 : 11;
}

// Runs body in a child process with a watchdog; returns its wait status.
int runInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(240);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(PhaseDeterminism, OneThreadAndEightThreadsBuildTheSameFrames) {
    TempDir dir;
    const std::string one = (dir.path() / "one.bin").string();
    const std::string eight = (dir.path() / "eight.bin").string();
    const std::string one_info = (dir.path() / "one.txt").string();
    const std::string eight_info = (dir.path() / "eight.txt").string();

    // Each pool size runs in a child of its own under the watchdog: a hang fails the case.
    const int status_one = runInChild([&] { return simulateWorld(1, one, one_info); });
    ASSERT_TRUE(WIFEXITED(status_one) && WEXITSTATUS(status_one) == 0) << "status " << status_one;
    const int status_eight = runInChild([&] { return simulateWorld(8, eight, eight_info); });
    ASSERT_TRUE(WIFEXITED(status_eight) && WEXITSTATUS(status_eight) == 0)
        << "status " << status_eight;

    // The runs must really have drawn, and the eight-thread run on every one of its lists.
    std::ifstream info1(one_info);
    std::ifstream info8(eight_info);
    for (size_t f = 0; f < FRAMES.size(); f++) {
        int total1 = 0, lists1 = 0, total8 = 0, lists8 = 0;
        ASSERT_TRUE(info1 >> total1 >> lists1);
        ASSERT_TRUE(info8 >> total8 >> lists8);
        EXPECT_GT(total1, 1000) << "frame " << f;
        EXPECT_EQ(lists1, 1) << "frame " << f;
        EXPECT_EQ(lists8, 8) << "frame " << f;
        EXPECT_EQ(total1, total8) << "frame " << f;
    }

    const std::string bytes_one = readFile(one);
    const std::string bytes_eight = readFile(eight);
    // At least the player and every cluster.
    ASSERT_GT(bytes_one.size(), (CLUSTER_COUNT + 1u) * sizeof(Entity));
    ASSERT_EQ(bytes_one.size(), bytes_eight.size());
    const auto diff = std::mismatch(bytes_one.begin(), bytes_one.end(), bytes_eight.begin());
    EXPECT_TRUE(diff.first == bytes_one.end())
        << "dumps differ from byte " << (diff.first - bytes_one.begin());
}

} // namespace
