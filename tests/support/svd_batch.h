#ifndef PLIVORA_SVD_BATCH_H
#define PLIVORA_SVD_BATCH_H
// The process's worker pool and the thirty decomposition arrays, set up as the
// solver sets them up, for tests that decompose or project matrices.

#include <array>
#include <cmath>
#include <random>

#include "PTHREAD_QUEUE.h"
#include "subspace.h"
#include "svd3x3.h"

namespace testing_support {

// Creates the pool (4 workers) once, and makes every batch array hold at
// least `entries` entries (`size` grows to match).
inline void ensure_svd_batch(int entries)
{
    if (!pthread_queue) {
        number_of_threads = 4;
        pthread_queue = new threading::PTHREAD_QUEUE(number_of_threads);
    }
    if (size >= entries) return;
    subspace::allocate_batch(entries);
}

// A 3x3 matrix in batch order: entry (r, c), counted from 0, at r + 3c.
using Matrix3 = std::array<float, 9>;

inline double det3(const double m[9])
{
    return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
           m[6] * (m[1] * m[5] - m[4] * m[2]);
}

// A random rotation (uniform, from a normalised Gaussian quaternion), in double.
inline std::array<double, 9> random_rotation(std::mt19937 &rng)
{
    std::normal_distribution<double> normal;
    double w = normal(rng), x = normal(rng), y = normal(rng), z = normal(rng);
    double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    return {w * w + x * x - y * y - z * z, 2 * (x * y + w * z),           2 * (x * z - w * y),
            2 * (x * y - w * z),           w * w - x * x + y * y - z * z, 2 * (y * z + w * x),
            2 * (x * z + w * y),           2 * (y * z - w * x),           w * w - x * x - y * y + z * z};
}

// R1 diag(s1, s2, s3) R2^T with random rotations R1, R2: a matrix with these
// singular values (the sign of s3 sets the sign of the determinant).
inline Matrix3 random_matrix_with_sigma(std::mt19937 &rng, double s1, double s2, double s3)
{
    std::array<double, 9> r1 = random_rotation(rng), r2 = random_rotation(rng);
    const double s[3] = {s1, s2, s3};
    Matrix3 a;
    for (int row = 0; row < 3; row++)
        for (int c = 0; c < 3; c++) {
            double sum = 0.0;
            for (int k = 0; k < 3; k++) sum += r1[row + 3 * k] * s[k] * r2[c + 3 * k];
            a[row + 3 * c] = (float) sum;
        }
    return a;
}

} // namespace testing_support

#endif
