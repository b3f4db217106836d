#ifndef SUBSPACE_ARRAY_BYTES_H
#define SUBSPACE_ARRAY_BYTES_H
// Byte counts of dense arrays whose shapes come from input (the per-vertex
// files, a data file's header): formed with checked arithmetic, so that no
// count, however large, wraps into a small size that a check would pass.

#include <cstdint>
#include <initializer_list>

namespace subspace {

// rows x columns elements of element_bytes each.
struct ArrayShape {
    uint64_t rows, columns, element_bytes;
};

// Adds the bytes of every array to total. False when a product or the sum
// exceeds 64 bits; total is then meaningless.
inline bool add_array_bytes(std::initializer_list<ArrayShape> arrays, uint64_t &total)
{
    for (const ArrayShape &a : arrays) {
        uint64_t bytes;
        if (__builtin_mul_overflow(a.rows, a.columns, &bytes) ||
            __builtin_mul_overflow(bytes, a.element_bytes, &bytes) || __builtin_add_overflow(total, bytes, &total))
            return false;
    }
    return true;
}

} // namespace subspace

#endif
