// The worker pool and its ring queue.

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "PTHREAD_QUEUE.h"
#include "test_support.h"

namespace {

using threading::POINTER_QUEUE;
using threading::PTHREAD_QUEUE;

// What the tasks of a test did: per task, how often it ran, and whether the
// thread that deleted it was the one that ran it.
struct Record {
    explicit Record(int tasks) : runs(tasks), deleted(tasks), deleted_by_runner(tasks) {}
    std::vector<std::atomic<int>> runs, deleted, deleted_by_runner;
};

class CountingTask : public PTHREAD_QUEUE::TASK {
public:
    CountingTask(Record &record, int id, int sleep_us = 0) : record_(record), id_(id), sleep_us_(sleep_us) {}
    ~CountingTask() override
    {
        record_.deleted[id_]++;
        if (runner_ == std::this_thread::get_id()) record_.deleted_by_runner[id_]++;
    }
    void Run() override
    {
        if (sleep_us_) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us_));
        runner_ = std::this_thread::get_id();
        record_.runs[id_]++;
    }

private:
    Record &record_;
    int id_, sleep_us_;
    std::thread::id runner_;
};

// Active, idle and queued counts, read under the pool's lock.
struct PoolCounts {
    int active, idle;
    bool empty;
};
PoolCounts counts(PTHREAD_QUEUE &pool)
{
    pthread_mutex_lock(&pool.queue_lock);
    PoolCounts c{pool.active_threads, pool.inactive_threads, pool.queue.Empty()};
    pthread_mutex_unlock(&pool.queue_lock);
    return c;
}

void expect_each_ran_once_and_was_deleted_by_its_runner(const Record &record)
{
    for (size_t i = 0; i < record.runs.size(); i++) {
        EXPECT_EQ(record.runs[i].load(), 1) << "task " << i;
        EXPECT_EQ(record.deleted[i].load(), 1) << "task " << i;
        EXPECT_EQ(record.deleted_by_runner[i].load(), 1) << "task " << i;
    }
}

// Pools are never destroyed: each test keeps its own for the life of the process.
PTHREAD_QUEUE *new_pool() { return new PTHREAD_QUEUE(4); }

TEST(Pool, FirstWaitReturnsOnceEveryWorkerHasStartedAndGoneIdle)
{
    PTHREAD_QUEUE &pool = *new_pool();
    pool.Wait_Until_Idle();
    PoolCounts c = counts(pool);
    EXPECT_EQ(c.active, 0);
    EXPECT_EQ(c.idle, 4);
    EXPECT_TRUE(c.empty);
    pool.Wait_Until_Idle();  // idle already: returns at once
}

TEST(Pool, BurstsOfOneTaskPerWorkerRunEachTaskOnceAndFinishBeforeTheWaitReturns)
{
    PTHREAD_QUEUE &pool = *new_pool();
    const int bursts = 200;
    Record record(4 * bursts);
    for (int b = 0; b < bursts; b++) {
        for (int i = 0; i < 4; i++) pool.Add_Task(new CountingTask(record, 4 * b + i, b % 2 ? 50 : 0));
        pool.Wait_Until_Idle();
        for (int i = 0; i < 4; i++) ASSERT_EQ(record.deleted[4 * b + i].load(), 1) << "burst " << b;
        PoolCounts c = counts(pool);
        ASSERT_EQ(c.active, 0);
        ASSERT_EQ(c.idle, 4);
    }
    expect_each_ran_once_and_was_deleted_by_its_runner(record);
}

TEST(Pool, TasksQueuedWhileWorkersAreBusyAreAllPickedUp)
{
    PTHREAD_QUEUE &pool = *new_pool();
    const int tasks = 5000;
    Record record(tasks);
    // Slow tasks first, so later ones arrive while every worker is busy and
    // none is waiting for a signal.
    for (int i = 0; i < tasks; i++) pool.Add_Task(new CountingTask(record, i, i < 4 ? 20000 : 0));
    pool.Wait_Until_Idle();
    expect_each_ran_once_and_was_deleted_by_its_runner(record);
}

// Heap bytes in use, in the arenas and in chunks mapped of their own.
size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Whether constructing a pool throws std::bad_alloc.
bool pool_is_refused()
{
    try {
        new PTHREAD_QUEUE(4);
    } catch (const std::bad_alloc &) {
        return true;
    }
    return false;
}

// In a process of its own: starts pools whose threads' stacks cannot be
// mapped, and ends with status 0 when each is refused as out of memory and
// a refusal keeps nothing of the heap. The first refusal is left out of the
// count: the allocator keeps a few small freed blocks cached for reuse.
[[noreturn]] void start_pools_without_room_for_threads()
{
    const size_t stack = size_t(64) << 20;
    pthread_attr_t defaults;
    pthread_getattr_default_np(&defaults);
    pthread_attr_setstacksize(&defaults, stack);
    pthread_setattr_default_np(&defaults);
    pthread_attr_destroy(&defaults);
    const size_t mapped = (size_t) (testing_support::mapped_megabytes(getpid()) * (1 << 20));
    const rlimit cap = {mapped + stack / 4, RLIM_INFINITY};
    if (mapped == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
    if (!pool_is_refused()) _exit(2);
    const size_t before = heap_in_use();
    if (!pool_is_refused()) _exit(2);
    _exit(heap_in_use() == before ? 0 : 1);
}

// No worker can start: the pool says so and gives back what it took.
TEST(PoolDeathTest, APoolWithoutRoomForItsThreadsIsOutOfMemoryAndGivesBackItsMemory)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer keeps the heap's figures itself";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_pools_without_room_for_threads(), testing::ExitedWithCode(0), "started 0 of 4 worker threads");
}

TEST(PointerQueue, KeepsOrderAcrossTheWrapFrom65536To1)
{
    POINTER_QUEUE queue;
    std::vector<int> values(3);
    int next_in = 0, next_out = 0;
    std::set<int> back_positions;
    // Three entries in flight while the indices go round the ring twice.
    for (int step = 0; step < 2 * 65536 + 10; step++) {
        while (next_in - next_out < 3) queue.Enqueue(&values[next_in++ % 3]);
        ASSERT_EQ(queue.Dequeue(), &values[next_out++ % 3]) << "step " << step;
        ASSERT_GE(queue.back, 1);
        ASSERT_LE(queue.back, 65536);
        back_positions.insert(queue.back);
    }
    EXPECT_EQ(back_positions.size(), 65536u);  // every slot 1..65536 was used
}

TEST(PointerQueueDeathTest, HoldsAtMost65535EntriesThenStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    POINTER_QUEUE queue;
    int entry = 0;
    for (int i = 0; i < 65535; i++) queue.Enqueue(&entry);
    EXPECT_EQ(queue.front, 1);
    EXPECT_EQ(queue.back, 65536);
    EXPECT_DEATH(queue.Enqueue(&entry),
                 "subspace/POINTER_QUEUE.h:30: .*threading::POINTER_QUEUE::Enqueue\\(void ?\\*\\).*back!=front");
}

} // namespace
