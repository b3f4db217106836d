#ifndef THREADING_POINTER_QUEUE_H
#define THREADING_POINTER_QUEUE_H
// Fixed ring of untyped pointers, slots numbered 1..capacity; one slot always
// stays free, so it holds at most capacity - 1 entries. Enqueue and dequeue
// allocate nothing. Not synchronised: the pool guards it.

#include <cassert>

namespace threading {

class POINTER_QUEUE {
public:
    int capacity;
    void **slots;  // slots[1..capacity]; slot 0 is never used
    int front;     // oldest queued entry
    int back;      // where the next entry goes

    POINTER_QUEUE() : capacity(65536), slots(new void *[65536 + 1]), front(1), back(1) {}
    ~POINTER_QUEUE() { delete[] slots; }
    POINTER_QUEUE(const POINTER_QUEUE &) = delete;
    POINTER_QUEUE &operator=(const POINTER_QUEUE &) = delete;
    bool Empty() const { return front == back; }

    // Appends entry; a full ring (capacity - 1 entries) stops the process.
    void Enqueue(void *entry)
    {
        slots[back] = entry;
        back = back == capacity ? 1 : back + 1;
        // The failure report names this line (30): keep it here.
        assert(back!=front);
    }

    // Removes and returns the oldest entry; the caller ensures one exists.
    void *Dequeue()
    {
        void *entry = slots[front];
        front = front == capacity ? 1 : front + 1;
        return entry;
    }
};

} // namespace threading

#endif
