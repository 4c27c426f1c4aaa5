#pragma once
// Numeric routines on matrix<T>: products, element-wise operations, the 2-D FFT
// wrappers, FFT convolution, Cholesky factorisation with solve and inverse,
// polynomial evaluation and a 3 x 3 solver. Callers guarantee operand shapes.
#include "foundation/matrix.h"

// C = A^T B without conjugation (C: A.pixels x B.pixels).
matrix<complr4> transpose_multiply(const matrix<complr4>& A, const matrix<complr4>& B);
matrix<real8> transpose_multiply(const matrix<real8>& A, const matrix<real8>& B);

// C = A B.
matrix<real8> operator*(const matrix<real8>& A, const matrix<real8>& B);
// Element-wise differences; an empty A gives an empty result.
matrix<real8> operator-(const matrix<real8>& A, const matrix<real8>& B);
matrix<real4> operator-(const matrix<real4>& A, float x);
// Element-wise absolute value.
matrix<real8> abs(const matrix<real8>& A);
// Element-wise modulus.
matrix<real4> magnitude(const matrix<complr4>& Z);
// Z[k] *= W[k] in place; returns a copy of the updated Z (empty Z: empty result).
matrix<complr4> multiply_elementwise(matrix<complr4>& Z, const matrix<real4>& W);
// Complex division in place; a zero or non-finite divisor gives NaN elements.
matrix<complr4>& operator/=(matrix<complr4>& Z, complr4 c);

// In-place unnormalised forward 2-D DFT (exponent sign -1); no-op on an empty matrix.
void fft2d(matrix<complr4>& Z);
// In-place inverse 2-D DFT, normalised by lines * pixels; no-op on an empty matrix.
void ifft2d(matrix<complr4>& Z);
// The same without the normalisation, for callers that fold it into a weighting of the
// spectrum they apply anyway; no-op on an empty matrix.
void ifft2d_unscaled(matrix<complr4>& Z);
// The same in double precision (plans cached per thread like the single-precision ones).
void fft2d(matrix<complr8>& Z);
void ifft2d(matrix<complr8>& Z);
// Circular convolution of R with the kernel whose spectrum is S (same shape, else
// ProcError).
matrix<real4> convolve_fft(const matrix<real4>& R, const matrix<complr4>& S);

// In-place Cholesky factorisation A = L L^T (L in the lower triangle). Returns false
// when A is not positive definite (a pivot <= 0 or NaN); A is then unusable.
bool choles(matrix<real8>& A);
// Solves L L^T x = b in place in b (b: n x 1).
void choles_solve(const matrix<real8>& L, matrix<real8>& b);
// Replaces the lower triangle of L by the lower triangle of (L L^T)^-1.
void choles_inverse(matrix<real8>& L);
// sum_k c[k][0] x^k by Horner's rule; an empty c gives 0.
double polyval(double x, const matrix<real8>& c);
// Solves the 3 x 3 system A x = b by Gaussian elimination without pivoting; x is
// allocated by the caller (3 x 1).
void solve3(const matrix<real8>& A, const matrix<real8>& b, matrix<real8>& x);
