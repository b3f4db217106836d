#ifndef SVD3X3_H
#define SVD3X3_H
// Batched 3x3 singular value decomposition A = U diag(sigma) V^T in single
// precision, as a structure of arrays: entry j of each of the thirty arrays
// belongs to matrix j. Arrays are listed column by column (11, 21, 31, 12, ...).

// The batch: input A, output U, V and sigma; `size` entries each.
extern int size;
extern float *a11, *a21, *a31, *a12, *a22, *a32, *a13, *a23, *a33;
extern float *u11, *u21, *u31, *u12, *u22, *u32, *u13, *u23, *u33;
extern float *v11, *v21, *v31, *v12, *v22, *v32, *v13, *v23, *v33;
extern float *sigma1, *sigma2, *sigma3;

// Projects matrices 0..n-1 of the nine arrays (batch order) in place onto
// rotations, splitting large batches between the worker pool and the caller.
void proj_rot(float *m11, float *m21, float *m31, float *m12, float *m22, float *m32, float *m13, float *m23,
              float *m33, int n);

#endif
