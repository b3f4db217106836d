// The subspace data file: the six dense matrices of the reduced model behind
// their counts, native byte order, nothing else.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "PTHREAD_QUEUE.h"
#include "aligned.h"
#include "subspace.h"
#include "svd3x3.h"

namespace subspace {

namespace {

struct Block {
    float **array;
    long long rows, cols;
};

long long expected_file_size(long long v3, long long l3, long long r9)
{
    return 24 + 4 * (v3 * l3 + v3 * r9 + l3 * l3 + 2 * l3 * r9 + r9 * r9);
}

// Reallocates *array for count floats unless it already holds that many.
void resize_aligned(float *&array, long long &held, long long count)
{
    if (array && held == count) return;
    MKL_free(array);
    array = (float *) MKL_malloc(sizeof(float) * (size_t) (count ? count : 1), 16);
    held = count;
}

// Element counts of the arrays this file last sized (the offline phase sizes
// them for the same counts, which read() then reuses).
long long held_counts[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

} // namespace

bool Subspace::write(std::string name)
{
    printf("Export subspace data to %s\n", name.c_str());
    fflush(stdout);
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) {
        printf("Cannot create %s: %s\n", name.c_str(), strerror(errno));
        fflush(stdout);
        return false;
    }
    const int counts[6] = {ln, ln3, rn, rn9, hn, hn3};
    const Block blocks[6] = {{&SL_V, vn3, ln3}, {&SR_V, vn3, rn9}, {&LVS, ln3, ln3},
                             {&MVS, ln3, rn9},  {&LVSR, rn9, ln3}, {&MVSR, rn9, rn9}};
    bool ok = fwrite(counts, sizeof counts, 1, f) == 1;
    for (const Block &b : blocks) {
        size_t n = (size_t) (b.rows * b.cols);
        ok = ok && (n == 0 || fwrite(*b.array, sizeof(float), n, f) == n);
    }
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        printf("Writing %s failed: %s\n", name.c_str(), strerror(errno));
        fflush(stdout);
    }
    return ok;
}

bool Subspace::read(std::string name)
{
    printf("Import subspace data from %s\n", name.c_str());
    fflush(stdout);
    FILE *f = fopen(name.c_str(), "rb");
    if (!f) {
        printf("Cannot open %s: %s\n", name.c_str(), strerror(errno));
        fflush(stdout);
        return false;
    }
    // Everything is checked before the solver changes: a file that does not
    // fit the current model would give meaningless positions.
    int c[6];
    struct stat st;
    bool header = fread(c, sizeof c, 1, f) == 1 && fstat(fileno(f), &st) == 0;
    const char *why = nullptr;
    if (!header)
        why = "the file is too short for its counts";
    else if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[3] < 0 || c[4] < 0 || c[5] < 0)
        why = "a count is negative";
    else if (c[1] != 3 * c[0] || c[3] != 9 * c[2] || c[5] != 3 * c[4])
        why = "the counts contradict each other";
    else if ((long long) st.st_size != expected_file_size(vn3, c[1], c[3]))
        why = "its size does not fit the current model's vertex count";
    if (why) {
        fclose(f);
        printf("Refusing %s: %s.\n", name.c_str(), why);
        fflush(stdout);
        return false;
    }

    // A system prepared for the old counts must not be updated any more.
    if (prepared) terminate();
    ln = c[0];
    ln3 = c[1];
    rn = c[2];
    rn9 = c[3];
    hn = c[4];
    hn3 = c[5];

    Block blocks[6] = {{&SL_V, vn3, ln3}, {&SR_V, vn3, rn9}, {&LVS, ln3, ln3},
                       {&MVS, ln3, rn9},  {&LVSR, rn9, ln3}, {&MVSR, rn9, rn9}};
    for (int i = 0; i < 6; i++) resize_aligned(*blocks[i].array, held_counts[i], blocks[i].rows * blocks[i].cols);
    resize_aligned(Rot, held_counts[6], rn9);
    resize_aligned(Rot_b, held_counts[7], rn9);
    set_identity_rotations();
    allocate_batch(rn);
    number_of_threads = 4;
    if (!pthread_queue) pthread_queue = new threading::PTHREAD_QUEUE(number_of_threads);

    bool ok = true;
    for (const Block &b : blocks) {
        size_t n = (size_t) (b.rows * b.cols);
        ok = ok && (n == 0 || fread(*b.array, sizeof(float), n, f) == n);
    }
    fclose(f);
    if (!ok) {
        printf("Reading %s failed part-way.\n", name.c_str());
        fflush(stdout);
    }
    return ok;
}

} // namespace subspace
