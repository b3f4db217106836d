// The subspace data file: the six dense matrices of the reduced model behind
// their counts, native byte order, nothing else.

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

#include "aligned.h"
#include "subspace.h"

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

// The six matrices in file order, sized by the current counts.
std::array<Block, 6> model_blocks()
{
    return {{{&SL_V, vn3, ln3}, {&SR_V, vn3, rn9}, {&LVS, ln3, ln3},
             {&MVS, ln3, rn9}, {&LVSR, rn9, ln3}, {&MVSR, rn9, rn9}}};
}

// Says what is about to happen, then opens the file; a failure is reported
// with the reason and gives null.
FILE *open_announced(const char *announce, const std::string &name, const char *mode, const char *refusal)
{
    printf("%s %s\n", announce, name.c_str());
    fflush(stdout);
    FILE *f = fopen(name.c_str(), mode);
    if (!f) {
        printf("%s %s: %s\n", refusal, name.c_str(), strerror(errno));
        fflush(stdout);
    }
    return f;
}

void reallocate(float *&array, size_t count)
{
    MKL_free(array);
    array = aligned_floats(count);
    if (!array) throw std::bad_alloc();
}

} // namespace

bool Subspace::write(std::string name)
{
    FILE *f = open_announced("Export subspace data to", name, "wb", "Cannot create");
    if (!f) return false;
    const int counts[6] = {ln, ln3, rn, rn9, hn, hn3};
    bool ok = fwrite(counts, sizeof counts, 1, f) == 1;
    for (const Block &b : model_blocks()) {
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
    FILE *f = open_announced("Import subspace data from", name, "rb", "Cannot open");
    if (!f) return false;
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

    const std::array<Block, 6> blocks = model_blocks();
    for (const Block &b : blocks) reallocate(*b.array, (size_t) (b.rows * b.cols));
    reallocate(Rot, (size_t) rn9);
    reallocate(Rot_b, (size_t) rn9);
    ready_rotation_fit();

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
