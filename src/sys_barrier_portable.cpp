// Platform seam, the phase barrier of its own: a mutex, a condition variable, a count, a
// generation.
#include <new>

#include <pthread.h>

#include "sys.h"

// The generation tells a waiter that its own round is over however soon the next one begins.
struct SysBarrier {
    pthread_mutex_t mutex;
    pthread_cond_t all_arrived;
    unsigned count;      // threads taking part
    unsigned remaining;  // of this round, still to arrive
    unsigned generation; // rounds completed, wrapping
};

SysBarrier* sysBarrierCreate(unsigned count) {
    if (count == 0)
        return nullptr;
    auto* made = new (std::nothrow) SysBarrier;
    if (made == nullptr)
        return nullptr;
    if (pthread_mutex_init(&made->mutex, nullptr) != 0) {
        delete made;
        return nullptr;
    }
    if (pthread_cond_init(&made->all_arrived, nullptr) != 0) {
        pthread_mutex_destroy(&made->mutex);
        delete made;
        return nullptr;
    }
    made->count = count;
    made->remaining = count;
    made->generation = 0;
    return made;
}

void sysBarrierWait(SysBarrier* barrier) {
    pthread_mutex_lock(&barrier->mutex);
    const unsigned generation = barrier->generation;
    if (--barrier->remaining == 0) {
        // The last to arrive opens the next round before it wakes the others, so a thread that
        // hurries on into the next wait counts towards that one.
        barrier->generation++;
        barrier->remaining = barrier->count;
        pthread_cond_broadcast(&barrier->all_arrived);
    } else {
        // Spurious wake-ups leave the generation unchanged: they wait again.
        while (barrier->generation == generation)
            pthread_cond_wait(&barrier->all_arrived, &barrier->mutex);
    }
    pthread_mutex_unlock(&barrier->mutex);
}

void sysBarrierDestroy(SysBarrier* barrier) {
    if (barrier == nullptr)
        return;
    pthread_cond_destroy(&barrier->all_arrived);
    pthread_mutex_destroy(&barrier->mutex);
    delete barrier;
}
