// The renderer's float-to-integer conversions and wrapping fixed-point steps. Conversions
// truncate as the frame's arithmetic expects, and give INT32_MIN (the hardware's
// "indefinite" value) for NaN and out-of-range input, which the clamps that follow absorb.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

inline int32_t ftoi_trunc(float f)
{
    return (f >= -2147483648.f && f < 2147483648.f) ? int32_t(f) : INT32_MIN;
}

inline int32_t ftoi_ceil(float f) { return ftoi_trunc(std::ceil(f)); }

// Two's-complement wrapping add, for accumulators that are meant to overflow.
inline int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrap_mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

inline void store32(void* p, uint32_t v) { memcpy(p, &v, 4); }
