/*
 * Holds the numeric members of the maths family: each routine reads its script arguments through
 * the TWG readers or, for lists of any length, from argc values, and stores one result. Three
 * states are shared across calls: g_MathEpsilon, which Snap and InverseDomain apply to
 * trigonometry, the random generator, which every draw advances, and the clock that seeds it.
 * Integer draws are built from two 32-bit words, so the number and order of draws decide what a
 * seed reproduces. The vector routines mostly compute in float, the others mostly in double.
 * Math_RegisterFunctions enters the numeric table and then the string, array and type members.
 */
#include "script/builtins_maths.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtins_array.h"
#include "script/builtins_string.h"
#include "script/builtins_type.h"
#include "script/runtime_error.h"
#include "script/vm.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Used by the float vector routines; the degree forms of the trigonometric functions use the
// double above.
constexpr float kPiF = 3.1415927f;

// Results within the epsilon of zero are exactly zero, so trigonometry of whole angles
// gives clean values.
double Snap(double d) { return std::fabs(d) < g_MathEpsilon ? 0.0 : d; }

// A 63-bit draw: the low word first, the high 31 bits from a second draw.
uint64_t Draw63() {
    // Two separate statements fix the order of the draws. Inside one expression the compiler could
    // choose either order, and the same seed could give other numbers.
    uint64_t low = Random_NextU32();
    uint64_t high = Random_NextU32() & 0x7FFFFFFFu;
    return low | (high << 32);
}

// A draw modulo m (m up to 2^63 + 1); m = 0 still draws and gives the draw itself, which is
// what a span covering every 64-bit value needs.
uint64_t DrawBelow(uint64_t m) {
    // Drawn before m is looked at, so each call uses up exactly two generator words.
    uint64_t r = Draw63();
    return m ? r % m : r;
}

// ---- rounding, powers, logarithms ---------------------------------------------------------

void F_Abs(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, std::fabs(TWGR(a, 0))); }

void F_Round(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x = TWGR(a, 0);
    double n = std::nearbyint(x);  // the default rounding: ties to even
    // NaN and values outside the 64-bit range become 0, since converting them to an integer would
    // be undefined. The negated test is what catches NaN.
    if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0)) n = 0.0;
    // The trip through an integer also removes negative zero: -0.3 rounds to -0.0 and comes out as
    // 0.
    Builtin_SetReal(r, static_cast<double>(static_cast<int64_t>(n)));
}

void F_Floor(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, std::floor(TWGR(a, 0))); }
void F_Ceil(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, std::ceil(TWGR(a, 0))); }

void F_Frac(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x = TWGR(a, 0);
    // The result keeps the sign of x: -1.25 gives -0.25, because trunc rounds toward zero.
    Builtin_SetReal(r, x - std::trunc(x));
}

void F_Sign(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x = TWGR(a, 0);
    Builtin_SetReal(r, x > 0.0 ? 1.0 : (x == 0.0 ? 0.0 : -1.0));
}

void F_Sqrt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x = TWGR(a, 0);
    // Stored before the checks, so both error paths leave 0 as the result.
    Builtin_SetReal(r, 0.0);
    // NaN needs its own test, as it would pass the x < 0 test below unnoticed.
    if (std::isnan(x)) {
        Code_RuntimeError("Cannot apply sqrt to NaN");
        return;
    }
    if (x < 0.0) {
        Code_RuntimeError("Cannot apply sqrt to negative number.");
        return;
    }
    Builtin_SetReal(r, std::sqrt(x));
}

void F_Sqr(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x = TWGR(a, 0);
    Builtin_SetReal(r, x * x);
}

void F_Exp(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, std::exp(TWGR(a, 0))); }
void F_Ln(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, std::log(TWGR(a, 0))); }
void F_Log10(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, std::log10(TWGR(a, 0))); }
void F_Log2(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Builtin_SetReal(r, std::log(TWGR(a, 0)) / std::log(2.0));
}
void F_LogN(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double n = TWGR(a, 0);
    double x = TWGR(a, 1);
    // The base is the first argument: logn(2, 8) is log(8) / log(2), about 3.
    Builtin_SetReal(r, std::log(x) / std::log(n));
}
void F_Power(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x = TWGR(a, 0);
    double n = TWGR(a, 1);
    Builtin_SetReal(r, std::pow(x, n));
}

// ---- trigonometry -------------------------------------------------------------------------

void F_Sin(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, Snap(std::sin(TWGR(a, 0)))); }
void F_Tan(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, Snap(std::tan(TWGR(a, 0)))); }

void F_Cos(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Both the argument and the cosine are narrowed to float, unlike in F_Sin, so the result
    // carries only about seven significant digits.
    float x = static_cast<float>(TWGR(a, 0));
    float c = static_cast<float>(std::cos(static_cast<double>(x)));
    Builtin_SetReal(r, Snap(c));
}

// The inverse sine and cosine accept arguments up to the epsilon outside [-1, 1].
bool InverseDomain(double x, double* clamped) {
    // Written as a negated range test so that NaN is refused too. Values a little outside, such as
    // a computed 1.0000000000000002, are accepted and clamped, because asin and acos give NaN
    // beyond 1.
    if (!(x >= -1.0 - g_MathEpsilon && x <= 1.0 + g_MathEpsilon)) return false;
    *clamped = std::clamp(x, -1.0, 1.0);
    return true;
}

// Shared by the four inverse sine and cosine members: fn works in radians, and scale is 1 for
// radians or 180 / pi for degrees. An argument outside the domain raises the error and leaves 0.
void InverseTrig(RValue& r, double x, double (*fn)(double), double scale, const char* error) {
    Builtin_SetReal(r, 0.0);
    double c;
    if (!InverseDomain(x, &c)) {
        Code_RuntimeError("%s", error);
        return;
    }
    Builtin_SetReal(r, Snap(fn(c) * scale));
}

// std::asin and std::acos are overloaded; these wrappers have one signature each, so they can be
// passed as a function pointer.
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }

void F_ArcSin(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InverseTrig(r, TWGF(a, 0), Asin, 1.0, "Error in function arcsin().");
}
void F_ArcCos(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InverseTrig(r, TWGR(a, 0), Acos, 1.0, "Error in function arccos().");
}
void F_ArcTan(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, Snap(std::atan(TWGR(a, 0)))); }
void F_ArcTan2(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The first script argument is y, the second x. The signs of both pick the quadrant, and x = 0
    // needs no special case.
    double y = TWGR(a, 0);
    double x = TWGR(a, 1);
    Builtin_SetReal(r, Snap(std::atan2(y, x)));
}

void F_DSin(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Snapping matters here because pi is not exact in a double: the sine of 180 degrees comes out
    // near 1.2e-16, which an epsilon of 1e-11 turns into 0.
    Builtin_SetReal(r, Snap(std::sin(TWGR(a, 0) * kPi / 180.0)));
}
void F_DCos(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Builtin_SetReal(r, Snap(std::cos(TWGR(a, 0) * kPi / 180.0)));
}
void F_DTan(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Near 90 degrees the tangent is a very large finite number, not infinity, because the angle
    // in radians is rounded.
    Builtin_SetReal(r, Snap(std::tan(TWGR(a, 0) * kPi / 180.0)));
}
void F_DArcSin(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InverseTrig(r, TWGR(a, 0), Asin, 180.0 / kPi, "Error in function arcsin().");
}
void F_DArcCos(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InverseTrig(r, TWGR(a, 0), Acos, 180.0 / kPi, "Error in function arccos().");
}
void F_DArcTan(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Builtin_SetReal(r, Snap(std::atan(TWGR(a, 0)) * 180.0 / kPi));
}
void F_DArcTan2(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double y = TWGR(a, 0);
    double x = TWGR(a, 1);
    Builtin_SetReal(r, Snap(std::atan2(y, x) * 180.0 / kPi));
}
void F_DegToRad(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, TWGR(a, 0) * kPi / 180.0); }
void F_RadToDeg(RValue& r, CInstance*, CInstance*, int, RValue* a) { Builtin_SetReal(r, TWGR(a, 0) * 180.0 / kPi); }

void F_Clamp(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double v = TWGR(a, 0);
    double low = TWGR(a, 1);
    double high = TWGR(a, 2);
    // The lower limit is applied first, so the upper one wins when they are crossed: clamp(5, 10,
    // 3) has m = 10 and returns 3.
    double m = v > low ? v : low;
    Builtin_SetReal(r, high < m ? high : m);
}

void F_Lerp(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x = TWGR(a, 0);
    double y = TWGR(a, 1);
    double t = TWGR(a, 2);
    // t is not limited to 0..1: lerp(10, 20, 1.5) gives 25.
    Builtin_SetReal(r, x + (y - x) * t);
}

// ---- aggregates over the argument list -----------------------------------------------------

template <bool kMin>
void Extreme(RValue& r, int argc, RValue* a) {
    if (argc <= 0) {
        Builtin_SetReal(r, 0.0);
        return;
    }
    int best = 0;
    double bestValue = RValue_ToReal(&a[0]);
    for (int i = 1; i < argc; ++i) {
        double v = RValue_ToReal(&a[i]);
        // The strict comparison keeps the earliest argument among equals. The conversion to a real
        // serves only the comparison; each argument is converted once.
        if (kMin ? v < bestValue : v > bestValue) {
            best = i;
            bestValue = v;
        }
    }
    // The winning argument itself is copied, not its converted number.
    Builtin_SetCopy(r, &a[best]);
}

void F_Min(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Extreme<true>(r, argc, a); }
void F_Max(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Extreme<false>(r, argc, a); }

void F_Mean(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc <= 0) {
        Builtin_SetReal(r, 0.0);
        return;
    }
    double sum = 0.0;
    for (int i = 0; i < argc; ++i) sum += RValue_ToReal(&a[i]);
    Builtin_SetReal(r, sum / argc);
}

void F_Median(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc <= 0) {
        Builtin_SetReal(r, 0.0);
        return;
    }
    // The sort runs on a copy in a temporary block, so the script's arguments stay in their order.
    // If the block cannot be had, the routine ends without storing a result.
    auto* values = static_cast<double*>(MemoryManager::Alloc(argc * static_cast<int>(sizeof(double)), __FILE__, __LINE__, false));
    if (!values) return;
    // Frees the block on every way out of the routine from here on.
    struct Release {
        double* p;
        ~Release() { MemoryManager::Free(p); }
    } release{values};
    for (int i = 0; i < argc; ++i) values[i] = RValue_ToReal(&a[i]);
    // NaN sorts after every number so the order stays a strict weak one.
    std::sort(values, values + argc, [](double x, double y) {
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x < y;
    });
    // With an even count this is the upper of the two middle values, not their average: 1, 2, 3, 4
    // gives index 2 and so 3.
    Builtin_SetReal(r, values[argc / 2]);
}

void F_Choose(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc <= 0) {
        Builtin_SetReal(r, 0.0);
        return;
    }
    // A float holds whole numbers exactly only up to 2^24, so for a huge list the conversion can
    // round upwards. The two limits below keep the index inside the list.
    int index = static_cast<int>(static_cast<float>(Random_Int(argc)));
    if (index > argc - 1) index = argc - 1;
    if (index < 0) index = 0;
    Builtin_SetCopy(r, &a[index]);
}

// ---- random --------------------------------------------------------------------------------

void F_Random(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double n = TWGR(a, 0);
    // The draw is always asked for 1.0 and scaled afterwards, so a negative n turns the sign of
    // the result.
    Builtin_SetReal(r, Random_Real(1.0) * n);
}

void F_RandomRange(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x = TWGR(a, 0);
    double y = TWGR(a, 1);
    // The ends may come in either order: for 10 and 4 the draw is scaled by 6 and moved up by 4.
    Builtin_SetReal(r, Random_Real(1.0) * std::fabs(y - x) + std::min(x, y));
}

void F_IRandom(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Both ends are included. For n = -5 the modulus is 4 + 2 = 6, so the draw is 0..5 and its
    // negation -5..0. Adding 1 before negating keeps the most negative 64-bit value from
    // overflowing.
    int64_t n = TWGI64(a, 0);
    int64_t v;
    if (n >= 0)
        v = static_cast<int64_t>(DrawBelow(static_cast<uint64_t>(n) + 1));  // [0, n]
    else
        v = -static_cast<int64_t>(DrawBelow(static_cast<uint64_t>(-(n + 1)) + 2));  // [n, 0]
    // A double holds whole numbers exactly only up to 2^53, so larger draws lose low digits.
    Builtin_SetReal(r, static_cast<double>(v));
}

void F_IRandomRange(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    int64_t x = TWGI64(a, 0);
    int64_t y = TWGI64(a, 1);
    int64_t low = std::min(x, y);
    int64_t high = std::max(x, y);
    // The span in unsigned arithmetic: the full 64-bit range wraps to 0 (any draw fits).
    uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
    // Unsigned addition wraps by definition, which makes negative ends work: for -3 and 2 the span
    // is 6, and a draw of 5 wraps round to 2 once it is cast back to signed.
    uint64_t v = static_cast<uint64_t>(low) + DrawBelow(span);
    Builtin_SetReal(r, static_cast<double>(static_cast<int64_t>(v)));
}

void F_RandomSetSeed(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Random_SetSeed(TWGU32(a, 0));
    Builtin_SetReal(r, 0.0);
}

void F_RandomGetSeed(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Builtin_SetReal(r, static_cast<double>(g_RandomState.seed));
}

void F_Randomize(RValue& r, CInstance*, CInstance*, int, RValue*) {
    uint64_t t = Timer_GetMicroseconds() + Timer_GetBaseMicroseconds();
    uint32_t low = static_cast<uint32_t>(t);
    uint32_t high = static_cast<uint32_t>(t >> 32);
    // The low half of the time is folded into both halves of the seed, so clock readings a few
    // microseconds apart also differ in the upper bits.
    uint32_t seed = (low + high) ^ (low >> 16) ^ (low << 16);
    Random_SetSeed(seed);
    // The seed is returned so that a script can pass it to random_set_seed and repeat the
    // sequence; a double holds any 32-bit value exactly.
    Builtin_SetReal(r, static_cast<double>(seed));
}

// ---- vectors and angles ----------------------------------------------------------------------

void F_PointDistance(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    float dx = TWGF(a, 2) - TWGF(a, 0);
    float dy = TWGF(a, 3) - TWGF(a, 1);
    // Differences and squares are in float; only the root is taken in double, and its result is
    // narrowed again, so distances have float precision.
    float s = dx * dx + dy * dy;
    Builtin_SetReal(r, static_cast<float>(std::sqrt(static_cast<double>(s))));
}

void F_PointDistance3D(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The arguments are two whole points, x, y, z each, so the second point starts at index 3.
    float dx = TWGF(a, 3) - TWGF(a, 0);
    float dy = TWGF(a, 4) - TWGF(a, 1);
    float dz = TWGF(a, 5) - TWGF(a, 2);
    float s = dx * dx + dy * dy + dz * dz;
    Builtin_SetReal(r, static_cast<float>(std::sqrt(static_cast<double>(s))));
}

void F_PointDirection(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    float x1 = TWGF(a, 0);
    float y1 = TWGF(a, 1);
    float x2 = TWGF(a, 2);
    float y2 = TWGF(a, 3);
    float dx = x2 - x1;
    float dy = y2 - y1;
    // Vertical directions are answered exactly, without passing through pi: down is 270, up is 90,
    // and two equal points give 0.
    if (dx == 0.0f) {
        Builtin_SetReal(r, dy > 0.0f ? 270.0 : (dy < 0.0f ? 90.0 : 0.0));
        return;
    }
    // From (0, 0) to (1, 1) this becomes 45 degrees and the answer 360 - 45 = 315; to (1, -1) it
    // becomes -45 and the answer 45.
    float angle = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
    angle = angle * 180.0f;
    angle = angle / kPiF;
    // y points down, so the angle's sign turns; a zero angle thus gives negative zero.
    Builtin_SetReal(r, angle <= 0.0f ? -angle : 360.0f - angle);
}

// r when its fractional part is at least 0.0001 away from zero, else its integer part.
double SnapLength(float r) {
    // Since trunc rounds toward zero, only values just beyond a whole number are snapped: 3.00005
    // gives 3, while 2.99995 stays as it is.
    float whole = std::trunc(r);
    return std::fabs(r - whole) < 0.0001f ? whole : r;
}

float DegreesToRadiansF(float degrees) {
    // Multiplying before dividing, with each step rounded to float, decides the last digits;
    // folding the two into one constant could change results.
    float product = degrees * kPiF;
    return product / 180.0f;
}

void F_LengthDirX(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    float len = TWGF(a, 0);
    float dir = TWGF(a, 1);
    float c = static_cast<float>(std::cos(static_cast<double>(DegreesToRadiansF(dir))));
    Builtin_SetReal(r, SnapLength(c * len));
}

void F_LengthDirY(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    float len = TWGF(a, 0);
    float dir = TWGF(a, 1);
    float s = static_cast<float>(std::sin(static_cast<double>(DegreesToRadiansF(dir))));
    // Negated because y points down: length 10 in direction 90 gives -10, which is upwards.
    Builtin_SetReal(r, SnapLength(-(s * len)));
}

void F_AngleDifference(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    float x = TWGF(a, 0);
    float y = TWGF(a, 1);
    float d = x - y;
    // fmod leaves a value between -360 and 360, so adding 540 makes it positive before the second
    // fmod. For 10 and 350: -340, then 200, then 200 - 180 = 20. The result lies from -180 up to
    // but not including 180, so opposite angles give -180.
    float m = static_cast<float>(std::fmod(static_cast<double>(d), 360.0));
    m = m + 540.0f;
    m = static_cast<float>(std::fmod(static_cast<double>(m), 360.0));
    Builtin_SetReal(r, m - 180.0f);
}

void F_DotProduct(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x1 = TWGR(a, 0), y1 = TWGR(a, 1), x2 = TWGR(a, 2), y2 = TWGR(a, 3);
    Builtin_SetReal(r, x1 * x2 + y1 * y2);
}

void F_DotProduct3D(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double x1 = TWGR(a, 0), y1 = TWGR(a, 1), z1 = TWGR(a, 2);
    double x2 = TWGR(a, 3), y2 = TWGR(a, 4), z2 = TWGR(a, 5);
    Builtin_SetReal(r, x1 * x2 + y1 * y2 + z1 * z2);
}

void F_DotProductNormalised(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    float x1 = TWGF(a, 0), y1 = TWGF(a, 1), x2 = TWGF(a, 2), y2 = TWGF(a, 3);
    float dot = x1 * x2 + y1 * y2;
    float l1 = std::sqrt(x1 * x1 + y1 * y1);
    float l2 = std::sqrt(x2 * x2 + y2 * y2);
    // Dividing by both lengths leaves the cosine of the angle between the vectors: (2, 0) and (5,
    // 0) give 10 / (5 * 2) = 1.
    Builtin_SetReal(r, dot / (l2 * l1));
}

void F_DotProduct3DNormalised(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    float x1 = TWGF(a, 0), y1 = TWGF(a, 1), z1 = TWGF(a, 2);
    float x2 = TWGF(a, 3), y2 = TWGF(a, 4), z2 = TWGF(a, 5);
    float dot = x1 * x2 + y1 * y2 + z1 * z2;
    float l1 = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    float l2 = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
    Builtin_SetReal(r, dot / (l2 * l1));
}

// ---- epsilon ---------------------------------------------------------------------------------

void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int, RValue* a) {
    double e = TWGR(a, 0);
    // Negative values, values from 1 upwards and NaN are ignored, and the old epsilon stays in
    // force.
    if (!(e >= 0.0 && e < 1.0)) return;
    // A zero is replaced by a tiny value, because Snap compares with a strict less-than and an
    // epsilon of 0 would snap nothing.
    g_MathEpsilon = e == 0.0 ? 1e-11 : e;
}

void F_MathGetEpsilon(RValue& r, CInstance*, CInstance*, int, RValue*) { Builtin_SetReal(r, g_MathEpsilon); }

// Each row is script name, routine and argument count. The -1 rows are the five routines that take
// their count from argc and handle an empty list themselves; the others read fixed positions, so
// the count must cover the highest index read.
const BuiltinEntry kNumeric[] = {
    {"abs", F_Abs, 1},
    {"round", F_Round, 1},
    {"floor", F_Floor, 1},
    {"ceil", F_Ceil, 1},
    {"frac", F_Frac, 1},
    {"sign", F_Sign, 1},
    {"sqrt", F_Sqrt, 1},
    {"sqr", F_Sqr, 1},
    {"exp", F_Exp, 1},
    {"ln", F_Ln, 1},
    {"log10", F_Log10, 1},
    {"log2", F_Log2, 1},
    {"logn", F_LogN, 2},
    {"power", F_Power, 2},
    {"sin", F_Sin, 1},
    {"tan", F_Tan, 1},
    {"cos", F_Cos, 1},
    {"arcsin", F_ArcSin, 1},
    {"arccos", F_ArcCos, 1},
    {"arctan", F_ArcTan, 1},
    {"arctan2", F_ArcTan2, 2},
    {"dsin", F_DSin, 1},
    {"dcos", F_DCos, 1},
    {"dtan", F_DTan, 1},
    {"darcsin", F_DArcSin, 1},
    {"darccos", F_DArcCos, 1},
    {"darctan", F_DArcTan, 1},
    {"darctan2", F_DArcTan2, 2},
    {"degtorad", F_DegToRad, 1},
    {"radtodeg", F_RadToDeg, 1},
    {"clamp", F_Clamp, 3},
    {"lerp", F_Lerp, 3},
    {"min", F_Min, -1},
    {"max", F_Max, -1},
    {"mean", F_Mean, -1},
    {"median", F_Median, -1},
    {"choose", F_Choose, -1},
    {"random", F_Random, 1},
    {"random_range", F_RandomRange, 2},
    {"irandom", F_IRandom, 1},
    {"irandom_range", F_IRandomRange, 2},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomize", F_Randomize, 0},
    {"randomise", F_Randomize, 0},
    {"point_distance", F_PointDistance, 4},
    {"point_distance_3d", F_PointDistance3D, 6},
    {"point_direction", F_PointDirection, 4},
    {"lengthdir_x", F_LengthDirX, 2},
    {"lengthdir_y", F_LengthDirY, 2},
    // Two arguments are read, so two are registered.
    {"angle_difference", F_AngleDifference, 2},
    {"dot_product", F_DotProduct, 4},
    {"dot_product_3d", F_DotProduct3D, 6},
    {"dot_product_normalised", F_DotProductNormalised, 4},
    {"dot_product_normalized", F_DotProductNormalised, 4},
    {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6},
    {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6},
    {"math_set_epsilon", F_MathSetEpsilon, 1},
    {"math_get_epsilon", F_MathGetEpsilon, 0},
};

}  // namespace

int64_t Random_Int64(int64_t n) {
    // |n| in unsigned arithmetic, so the most negative n has a magnitude too.
    uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    // Handled apart because a modulus of 0 is undefined. The draw is still made, so the generator
    // advances equally for every n.
    if (magnitude == 0) {
        Draw63();
        return 0;
    }
    uint64_t v = Draw63() % magnitude;
    // n itself is excluded, unlike in F_IRandom: 5 gives 0..4 and -5 gives -4..0. The draw has 63
    // bits, so the cast and the negation cannot overflow.
    return n < 0 ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

void MathNumeric_RegisterFunctions() {
    Builtin_RegisterTable(kNumeric, static_cast<int>(sizeof kNumeric / sizeof kNumeric[0]));
}

void Math_RegisterFunctions() {
    MathNumeric_RegisterFunctions();
    String_RegisterFunctions();
    Array_RegisterFunctions();
    Type_RegisterFunctions();
}
