#ifndef THREADING_PTHREAD_QUEUE_H
#define THREADING_PTHREAD_QUEUE_H
// The worker pool: a fixed set of POSIX threads that take heap-allocated
// tasks from a queue, run them and delete them. One pool per process, never
// stopped; one thread submits bursts of tasks and waits for them. Create it
// with new and never destroy it: its workers use it until the process exits.

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "POINTER_QUEUE.h"

namespace threading {

class PTHREAD_QUEUE {
public:
    class TASK {
    public:
        virtual ~TASK() {}
        virtual void Run() = 0;
    };

    int number_of_threads;
    pthread_t *threads;
    pthread_mutex_t queue_lock;
    pthread_cond_t done_condition;
    pthread_cond_t todo_condition;
    int active_threads;
    int inactive_threads;
    POINTER_QUEUE queue;

    explicit PTHREAD_QUEUE(int thread_count)
        : number_of_threads(thread_count), threads(new pthread_t[thread_count]), active_threads(thread_count),
          inactive_threads(0)
    {
        pthread_cond_init(&done_condition, nullptr);
        pthread_cond_init(&todo_condition, nullptr);
        pthread_mutex_init(&queue_lock, nullptr);
        int started = 0, refusal = 0;
        for (int i = 0; i < number_of_threads; i++) {
            const int error = pthread_create(&threads[i], nullptr, Thread_Routine, this);
            if (error == 0)
                started++;
            else
                refusal = error;
        }
        if (started < number_of_threads) {
            // A worker that never starts would keep the active count above 0
            // and Wait_Until_Idle would never return: count it out instead.
            fprintf(stderr, "plivora: started %d of %d worker threads\n", started, number_of_threads);
            if (started == 0) {
                // Nothing could ever run the tasks. No room for a thread's
                // stack is the process's memory running out; the pool gives
                // back what it took before saying so.
                if (refusal == EAGAIN) {
                    pthread_mutex_destroy(&queue_lock);
                    pthread_cond_destroy(&todo_condition);
                    pthread_cond_destroy(&done_condition);
                    delete[] threads;
                    throw std::bad_alloc();
                }
                abort();
            }
            pthread_mutex_lock(&queue_lock);
            active_threads -= number_of_threads - started;
            if (active_threads == 0) pthread_cond_signal(&done_condition);
            pthread_mutex_unlock(&queue_lock);
        }
    }

    // Takes ownership of task (created with new).
    void Add_Task(TASK *task)
    {
        pthread_mutex_lock(&queue_lock);
        if (inactive_threads) pthread_cond_signal(&todo_condition);
        queue.Enqueue(task);
        pthread_mutex_unlock(&queue_lock);
    }

    // Returns when every task queued so far has run and been deleted.
    void Wait_Until_Idle()
    {
        pthread_mutex_lock(&queue_lock);
        while (!queue.Empty() || active_threads != 0) pthread_cond_wait(&done_condition, &queue_lock);
        pthread_mutex_unlock(&queue_lock);
    }

    static void *Thread_Routine(void *arg)
    {
        PTHREAD_QUEUE &pool = *static_cast<PTHREAD_QUEUE *>(arg);
        for (;;) {
            pthread_mutex_lock(&pool.queue_lock);
            while (pool.queue.Empty()) {
                // Each worker counts itself out while it waits; the last one
                // out tells the submitter that everything is done.
                if (--pool.active_threads == 0) pthread_cond_signal(&pool.done_condition);
                pool.inactive_threads++;
                pthread_cond_wait(&pool.todo_condition, &pool.queue_lock);
                pool.inactive_threads--;
                pool.active_threads++;
            }
            TASK *work = static_cast<TASK *>(pool.queue.Dequeue());
            pthread_mutex_unlock(&pool.queue_lock);
            work->Run();
            delete work;
        }
        return nullptr;
    }
};

} // namespace threading

// The one pool of the process and its worker count.
extern threading::PTHREAD_QUEUE *pthread_queue;
extern int number_of_threads;

#endif
