// The subspace data file: the six dense matrices of the reduced model behind
// their counts, native byte order, nothing else.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "aligned.h"
#include "array_bytes.h"
#include "subspace.h"

namespace subspace {

namespace {

struct Block {
    float **array;
    long long rows, cols;
    size_t count() const { return (size_t) (rows * cols); }
};

// The six matrices in file order, sized by these counts and the model's vn3.
std::array<Block, 6> model_blocks(long long l3, long long r9)
{
    const long long v3 = vn3;
    return {{{&SL_V, v3, l3}, {&SR_V, v3, r9}, {&LVS, l3, l3}, {&MVS, l3, r9}, {&LVSR, r9, l3}, {&MVSR, r9, r9}}};
}

// The size of a file holding these blocks; false when it exceeds 64 bits
// (the counts of no real file).
bool expected_file_size(const std::array<Block, 6> &blocks, uint64_t &size)
{
    size = 24;
    for (const Block &b : blocks)
        if (!add_array_bytes({{(uint64_t) b.rows, (uint64_t) b.cols, sizeof(float)}}, size)) return false;
    return true;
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

void release(float *(&arrays)[8])
{
    for (float *&a : arrays) {
        MKL_free(a);
        a = nullptr;
    }
}

} // namespace

bool Subspace::write(std::string name)
{
    FILE *f = open_announced("Export subspace data to", name, "wb", "Cannot create");
    if (!f) return false;
    const int counts[6] = {ln, ln3, rn, rn9, hn, hn3};
    bool ok = fwrite(counts, sizeof counts, 1, f) == 1;
    for (const Block &b : model_blocks(ln3, rn9)) {
        size_t n = b.count();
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
    uint64_t size = 0;
    if (!header)
        why = "the file is too short for its counts";
    else if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[3] < 0 || c[4] < 0 || c[5] < 0)
        why = "a count is negative";
    else if (c[1] != 3LL * c[0] || c[3] != 9LL * c[2] || c[5] != 3LL * c[4])
        why = "the counts contradict each other";
    else if (!expected_file_size(model_blocks(c[1], c[3]), size) || (uint64_t) st.st_size != size)
        why = "its size does not fit the current model's vertex count";

    // The file is read whole into new arrays (the six matrices, then Rot and
    // Rot_b) before any of the solver's arrays is given up.
    const std::array<Block, 6> blocks = why ? model_blocks(0, 0) : model_blocks(c[1], c[3]);
    float *fresh[8] = {};
    for (int a = 0; a < 8 && !why; a++) {
        fresh[a] = aligned_floats(a < 6 ? blocks[a].count() : (size_t) c[3]);
        if (!fresh[a]) why = "there is not enough memory for its matrices";
    }
    for (int a = 0; a < 6 && !why; a++) {
        size_t n = blocks[a].count();
        if (n != 0 && fread(fresh[a], sizeof(float), n, f) != n) why = "reading it failed part-way";
    }
    fclose(f);
    if (why) {
        release(fresh);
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
    float **const held[8] = {blocks[0].array, blocks[1].array, blocks[2].array, blocks[3].array,
                             blocks[4].array, blocks[5].array, &Rot, &Rot_b};
    for (int a = 0; a < 8; a++) {
        MKL_free(*held[a]);
        *held[a] = fresh[a];
    }
    ready_rotation_fit();
    // A session kept apart from a playback holds rotations of the old model.
    forget_kept_session();
    return true;
}

} // namespace subspace
