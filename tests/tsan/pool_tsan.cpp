// The worker pool under ThreadSanitizer: many bursts of tasks, each followed
// by Wait_Until_Idle, in the way the solver uses it. The tasks write plain
// (non-atomic) data that the submitting thread reads after the wait, so any
// missing ordering in the pool shows up as a report; a report makes the
// program exit non-zero.

#include <cmath>
#include <cstdio>
#include <vector>

#include "PTHREAD_QUEUE.h"
#include "svd3x3.h"

namespace {

struct FillTask : threading::PTHREAD_QUEUE::TASK {
    int *slots;
    int begin, end, value;
    FillTask(int *s, int b, int e, int v) : slots(s), begin(b), end(e), value(v) {}
    void Run() override
    {
        for (int i = begin; i < end; i++) slots[i] = value;
    }
};

} // namespace

int main()
{
    // Like the solver's pool, never destroyed: its workers outlive main.
    threading::PTHREAD_QUEUE &pool = *new threading::PTHREAD_QUEUE(4);
    const int bursts = 3000, slot_count = 256, matrices = 64;
    std::vector<int> slots(slot_count);
    std::vector<float> batch(30 * matrices);
    float *p[30];
    for (int e = 0; e < 30; e++) p[e] = batch.data() + e * matrices;
    Singular_Value_Decomposition_Size_Specific_Helper<float> helper = {
        p[0],  p[1],  p[2],  p[3],  p[4],  p[5],  p[6],  p[7],  p[8],  p[9],  p[10], p[11], p[12], p[13], p[14], p[15],
        p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28], p[29], matrices};

    int failures = 0, tasks = 0;
    for (int b = 0; b < bursts; b++) {
        if (b % 2 == 0) {
            // Disjoint ranges of plain ints; between 4 and 64 tasks a burst.
            int count = 4 << (b / 2 % 5);
            int block = slot_count / count;
            for (int t = 0; t < count; t++) pool.Add_Task(new FillTask(slots.data(), t * block, (t + 1) * block, b));
            tasks += count;
            pool.Wait_Until_Idle();
            for (int i = 0; i < count * block; i++) failures += slots[i] != b;
        } else {
            // The decomposition tasks over four blocks of one batch.
            for (int j = 0; j < matrices; j++)
                for (int e = 0; e < 9; e++) p[e][j] = (float) ((j + e * 7 + b) % 11) - 5.0f;
            for (int t = 0; t < 4; t++)
                pool.Add_Task(new Singular_Value_Decomposition_Size_Specific_Thread_Helper<float>(&helper, t * 16,
                                                                                                   (t + 1) * 16));
            tasks += 4;
            pool.Wait_Until_Idle();
            for (int j = 0; j < matrices; j++) failures += !std::isfinite(p[27][j]);
        }
    }
    printf("pool: %d bursts, %d tasks, %d wrong results\n", bursts, tasks, failures);
    return failures == 0 ? 0 : 1;
}
