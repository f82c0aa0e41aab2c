// Conversions of game numbers (doubles and floats a script supplies: not numbers, infinities
// and values past every integer included) to integers, checked before they convert.
// Invariant: no argument reaches a conversion it does not fit; a number no target integer
// holds gives the target's lowest value, the "integer indefinite" answer of the hardware
// conversion the engine's results were taken from, so a release build answers as it always
// has while the sanitizer build sees no undefined conversion.
// Any thread (pure functions).
#pragma once

#include <cstdint>

// True when d truncates to an int32 (never for not a number or an infinity).
inline bool Num_FitsI32(double d) { return d > -2147483649.0 && d < 2147483648.0; }

// Truncation toward zero.
inline int32_t Num_TruncI32(double d)
{
    if (!Num_FitsI32(d)) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Truncation toward zero, clamped to the int32 range, for a place or an edge: a number past an
// int's reach is still on its side of everything an int can name. Not a number has no side and
// gives the lowest value, as Num_TruncI32 does.
inline int32_t Num_ClampI32(double d)
{
    if (d != d) return INT32_MIN;
    if (d <= -2147483648.0) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(d);
}

inline int64_t Num_TruncI64(double d)
{
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// A channel or an alpha times 255 as a byte: clamped to 0..255, then truncated; not a number
// is 0.
inline uint32_t Num_ClampToByte(float f)
{
    if (!(f > 0.0f)) return 0;
    if (f >= 255.0f) return 255;
    return static_cast<uint32_t>(f);
}
