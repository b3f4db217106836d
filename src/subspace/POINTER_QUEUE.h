#ifndef THREADING_POINTER_QUEUE_H
#define THREADING_POINTER_QUEUE_H
// Fixed ring of untyped pointers, slots numbered 1..capacity; one slot always
// stays free, so it holds at most capacity - 1 entries.

#include <cassert>

namespace threading {

class POINTER_QUEUE {
public:
    int capacity;
    void **slots;  // slots[1..capacity]
    int front;
    int back;

    POINTER_QUEUE() : capacity(65536), slots(new void *[65536 + 1]), front(1), back(1) {}

    bool Empty() const { return front == back; }

    void Enqueue(void *entry)
    {
        slots[back] = entry;
        back = back == capacity ? 1 : back + 1;
        assert(back!=front);
    }

    void *Dequeue()
    {
        void *entry = slots[front];
        front = front == capacity ? 1 : front + 1;
        return entry;
    }
};

} // namespace threading

#endif
