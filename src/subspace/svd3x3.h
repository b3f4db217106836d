#ifndef SVD3X3_H
#define SVD3X3_H
// Batched 3x3 singular value decomposition A = U diag(sigma) V^T in single
// precision, as a structure of arrays: entry j of each of the thirty arrays
// belongs to matrix j. Arrays are listed column by column (11, 21, 31, 12, ...).
//
// The method is a fixed-work, branch-free Jacobi eigen-analysis of A^T A (four
// sweeps, quaternion accumulation), a sort of the columns and a Givens QR.
// U and V always come out as proper rotations; the sign of a reflection ends
// up in sigma3. sigma1 >= sigma2 >= |sigma3| holds up to the accuracy of the
// fixed sweeps. Entries far below 1e-3 are not resolved by the fixed
// thresholds: callers normalise first.

#include "PTHREAD_QUEUE.h"

// The batch: input A, output U, V and sigma; `size` entries each.
extern int size;
extern float *a11, *a21, *a31, *a12, *a22, *a32, *a13, *a23, *a33;
extern float *u11, *u21, *u31, *u12, *u22, *u32, *u13, *u23, *u33;
extern float *v11, *v21, *v31, *v12, *v22, *v32, *v13, *v23, *v33;
extern float *sigma1, *sigma2, *sigma3;

template <class T> struct Singular_Value_Decomposition_Size_Specific_Helper;

// Thirty array pointers in batch order (usually the batch globals) and the
// number of matrices handed to the pool; owns nothing.
template <> struct Singular_Value_Decomposition_Size_Specific_Helper<float> {
    float *a11, *a21, *a31, *a12, *a22, *a32, *a13, *a23, *a33;
    float *u11, *u21, *u31, *u12, *u22, *u32, *u13, *u23, *u33;
    float *v11, *v21, *v31, *v12, *v22, *v32, *v13, *v23, *v33;
    float *sigma1, *sigma2, *sigma3;
    int element_count;

    // Decomposes matrices first..end-1, four at a time (SSE) or eight (AVX,
    // where the processor has it; a last group of four runs on its own). end -
    // first must be a multiple of 4: every step reads and writes four
    // consecutive matrices. Reads only the input arrays.
    void Run_Index_Range(int first, int end);
};

// The two forms Run_Index_Range chooses between, with its contract; both give
// the results of fsvd_unit bit for bit. The AVX form needs svd3x3_has_avx().
void svd3x3_sse_range(const Singular_Value_Decomposition_Size_Specific_Helper<float> &helper, int first, int end);
void svd3x3_avx_range(const Singular_Value_Decomposition_Size_Specific_Helper<float> &helper, int first, int end);
bool svd3x3_has_avx();

template <class T> class Singular_Value_Decomposition_Size_Specific_Thread_Helper;

// A pool task decomposing [index_begin, index_end) of its helper's arrays.
template <>
class Singular_Value_Decomposition_Size_Specific_Thread_Helper<float> : public threading::PTHREAD_QUEUE::TASK {
public:
    Singular_Value_Decomposition_Size_Specific_Helper<float> *helper;  // not owned
    int index_begin;
    int index_end;

    Singular_Value_Decomposition_Size_Specific_Thread_Helper(Singular_Value_Decomposition_Size_Specific_Helper<float> *h,
                                                             int begin, int end)
        : helper(h), index_begin(begin), index_end(end)
    {
    }
    ~Singular_Value_Decomposition_Size_Specific_Thread_Helper() override {}
    void Run() override { helper->Run_Index_Range(index_begin, index_end); }
};

// The decomposition of one matrix, exactly the steps of one lane of
// Run_Index_Range. Pointers in batch order: nine input entries (only read),
// nine of U, nine of V, then sigma1..sigma3.
template <class T>
void fsvd_unit(T *a11, T *a21, T *a31, T *a12, T *a22, T *a32, T *a13, T *a23, T *a33, T *u11, T *u21, T *u31,
               T *u12, T *u22, T *u32, T *u13, T *u23, T *u33, T *v11, T *v21, T *v31, T *v12, T *v22, T *v32,
               T *v13, T *v23, T *v33, T *sigma1, T *sigma2, T *sigma3);
template <>
void fsvd_unit<float>(float *a11, float *a21, float *a31, float *a12, float *a22, float *a32, float *a13, float *a23,
                      float *a33, float *u11, float *u21, float *u31, float *u12, float *u22, float *u32, float *u13,
                      float *u23, float *u33, float *v11, float *v21, float *v31, float *v12, float *v22, float *v32,
                      float *v13, float *v23, float *v33, float *sigma1, float *sigma2, float *sigma3);

// The processor's reciprocal-square-root estimate of x, unrefined (relative
// error at most 1.5 * 2^-12).
float rsqrt(float x);

// Projects matrices 0..n-1 of the nine arrays (batch order) in place onto
// rotations: each is scaled to unit Frobenius norm, decomposed as U S V^T in
// the batch arrays (entries 0..n-1, so n <= size) and replaced by V U^T, the
// transpose of the nearest rotation. Batches of 4 * number_of_threads and more
// are split between pthread_queue and the caller. An all-zero matrix becomes
// the identity.
void proj_rot(float *m11, float *m21, float *m31, float *m12, float *m22, float *m32, float *m13, float *m23,
              float *m33, int n);

#endif
