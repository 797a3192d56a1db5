// Worker pool: start-up of the workers and the barrier-separated tick and draw phases.
#include "threads.h"

#include <cstdlib>

#include <pthread.h>

#include "ent_main.h"
#include "graph_main.h"
#include "main.h"
#include "threads_local.h"

int thread_count = 1;
SysBarrier* threads_barrier = nullptr;
int threads_do = PHASE_IDLE;

namespace {

double threads_delta = 0.0; // time step of the tick phase in progress, seconds

// Handles of the pool's workers, to join them when another cannot start or at threadsShutdown;
// nullptr while no pool runs.
pthread_t* workers = nullptr;

// Start gate of threadsInit. A worker waits here before its first barrier wait, so that
// threadsInit can still call the whole pool off if a later worker fails to start: once any worker
// waits on threads_barrier, a barrier sized for thread_count would leave the first phase waiting
// forever for the missing participant, and it could not be re-initialised safely. The frame loop
// never touches the gate; it synchronises only through the barrier.
enum GateState { GATE_CLOSED, GATE_OPEN, GATE_ABORT };

pthread_mutex_t gate_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gate_cond = PTHREAD_COND_INITIALIZER;
GateState gate_state = GATE_CLOSED;

void gateSet(GateState state) {
    pthread_mutex_lock(&gate_mutex);
    gate_state = state;
    pthread_cond_broadcast(&gate_cond);
    pthread_mutex_unlock(&gate_mutex);
}

GateState gatePass() {
    pthread_mutex_lock(&gate_mutex);
    while (gate_state == GATE_CLOSED)
        pthread_cond_wait(&gate_cond, &gate_mutex);
    const GateState state = gate_state;
    pthread_mutex_unlock(&gate_mutex);
    return state;
}

// Body of worker thread *arg (a heap int it frees); returns only if the pool is called off or
// shut down.
void* threadMain(void* arg) {
    int* number = static_cast<int*>(arg);
    const int thread = *number;
    std::free(number);
    if (gatePass() == GATE_ABORT)
        return nullptr;

    // threads_do and threads_delta are plain variables: the main thread writes them before the
    // opening wait, and the barrier makes those writes visible here.
    for (;;) {
        sysBarrierWait(threads_barrier);
        if (threads_do == PHASE_TICK)
            doTick(thread);
        else if (threads_do == PHASE_DRAW)
            doDraw(thread);
        else if (threads_do == PHASE_EXIT)
            return nullptr;
        sysBarrierWait(threads_barrier);
    }
}

} // namespace

// ---- start-up ----------------------------------------------------------------------------------

int threadsInit(int count) {
    if (count <= 0)
        return 1;
    const int previous_count = thread_count;
    thread_count = count;
    threads_barrier = sysBarrierCreate(static_cast<unsigned>(thread_count));
    if (threads_barrier == nullptr) {
        thread_count = previous_count;
        return 1;
    }

    workers = static_cast<pthread_t*>(std::malloc(sizeof(pthread_t) * count));
    int started = 0;
    bool complete = workers != nullptr;
    for (int i = 1; complete && i < thread_count; i++) {
        int* number = static_cast<int*>(std::malloc(sizeof(int)));
        if (number == nullptr) {
            complete = false;
            break;
        }
        *number = i;
        if (pthread_create(&workers[started], nullptr, threadMain, number) != 0) {
            std::free(number);
            complete = false;
            break;
        }
        started++;
    }

    if (!complete) {
        // No worker has touched the barrier yet: send them home, then undo the set-up.
        gateSet(GATE_ABORT);
        for (int i = 0; i < started; i++)
            pthread_join(workers[i], nullptr);
        std::free(workers);
        workers = nullptr;
        sysBarrierDestroy(threads_barrier);
        threads_barrier = nullptr;
        thread_count = previous_count;
        gateSet(GATE_CLOSED);
        return 1;
    }

    gateSet(GATE_OPEN);
    return 0;
}

void threadsShutdown() {
    if (workers != nullptr) {
        // The workers leave right after the opening wait, so no closing wait follows.
        threads_do = PHASE_EXIT;
        sysBarrierWait(threads_barrier);
        for (int i = 0; i < thread_count - 1; i++)
            pthread_join(workers[i], nullptr);
        std::free(workers);
        workers = nullptr;
        sysBarrierDestroy(threads_barrier);
        threads_barrier = nullptr;
        // Closed again, so that the next pool's workers wait at the gate before the barrier.
        gateSet(GATE_CLOSED);
    }
    threads_do = PHASE_IDLE;
    thread_count = 1;
}

// ---- per-frame phases --------------------------------------------------------------------------

void threadsTick(double dt) {
    threads_delta = dt;
    threads_do = PHASE_TICK;
    sysBarrierWait(threads_barrier); // opens the phase
    doTick(0);
    sysBarrierWait(threads_barrier); // every slice is done
    threads_do = PHASE_IDLE;
    // The workers wait for the next phase, so the main thread has the store to itself.
    entitiesProcessCreateDelete();
}

void threadsDrawPhase() {
    threads_do = PHASE_DRAW;
    sysBarrierWait(threads_barrier);
    doDraw(0);
    sysBarrierWait(threads_barrier);
    threads_do = PHASE_IDLE;
}

void threadsDraw() {
    threadsDrawPhase();
    // The overlay goes last into list 0, so it is drawn after the main thread's entities and
    // before every worker's list.
    graphicsDrawHudText(0, HUD_TEXT_X, HUD_TEXT_Y, debug_txt, HUD_TEXT_SCALE);
    graphicsClear();
    graphicsDrawAll();
}

void doTick(int thread) {
    int start = 0;
    int end = 0;
    getEntityPartition(thread, &start, &end);
    const double dt = threads_delta;
    for (int i = start; i < end; i++) {
        Entity* entity = entities.slots[i];
        if (entity != nullptr)
            entitiesTick(thread, entity, dt);
    }
}

void doDraw(int thread) {
    int start = 0;
    int end = 0;
    getEntityPartition(thread, &start, &end);
    for (int i = start; i < end; i++) {
        Entity* entity = entities.slots[i];
        if (entity != nullptr)
            entitiesDraw(thread, entity);
    }
}

void getEntityPartition(int thread, int* start, int* end) {
    // Both bounds come from the same rounding, so neighbouring slices meet exactly. The bounds
    // are never negative, so adding 0.5 and truncating rounds to nearest with halves going up.
    const double share = static_cast<double>(entities.length) / thread_count;
    // NOLINTBEGIN(bugprone-incorrect-roundings)
    *start = static_cast<int>(thread * share + 0.5);
    *end = static_cast<int>((thread + 1) * share + 0.5);
    // NOLINTEND(bugprone-incorrect-roundings)
}
