/*
 * Works on one chain: a serial real becomes whole seconds since 1970, those become broken-down
 * time, and the routines read their answers from that. Date_BrokenDown is the shared gate; where
 * it fails, each caller keeps the default it stored beforehand or gives a text instead. One flag,
 * g_local, chooses local time or UTC for most conversions, while the increments force UTC. The
 * spans, comparisons and date or time parts work on the serials directly, so neither the flag nor
 * the 1970 limit touches them.
 */
#include "script/builtins_date.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"

namespace {

// Shared by the whole family: F_DateSetTimezone and Date_SetLocal write it, and a change takes
// effect at the next conversion, since no broken-down time is kept between calls.
bool g_local = true;

constexpr double kEpochSerial = 25569.0;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month indexes the table unchecked, so callers must have it in 1..12 before they call.
int DaysInMonth(int year, int month) {  // month 1..12
    if (month == 2 && Date_IsLeapYear(year)) return 29;
    return kMonthDays[month - 1];
}

// Seconds from the start of the year to the given moment; 0 for a negative year.
int64_t SecondsOfYear(int year, int month, int day, int hour, int minute, int second) {
    if (year < 0) return 0;
    // Whole days before the given one are summed first: 1 March 2023 gives 0 + 31 + 28 = 59 days,
    // so 5,097,600 seconds at midnight. The day is not checked against the month, which lets
    // SecondsOfYearOf pass one day more.
    int64_t days = day - 1;
    for (int m = 1; m < month && m <= 12; ++m) days += DaysInMonth(year, m);
    return second + 60 * int64_t{minute} + 3600 * int64_t{hour} + 86400 * days;
}

bool SecondsToTm(int64_t seconds, bool utc, std::tm* out) {
    // Times before 1970 have no broken-down time here, whatever the C library could do.
    if (seconds < 0) return false;
    const std::time_t t = static_cast<std::time_t>(seconds);
    // Both calls return null when the year does not fit an int, so the saturated values of
    // Date_ToSeconds end as false here too.
    return utc ? gmtime_r(&t, out) != nullptr : localtime_r(&t, out) != nullptr;
}

bool TmOf(RValue* args, int index, std::tm* out) { return Date_BrokenDown(TWGR(args, index), false, out); }

// ---- increments: always in UTC, normalised by the inverse conversion -----------------------
enum Field { kYear, kMonth, kWeek, kDay, kHour, kMinute, kSecond };

// Seconds in one step of the fields below the month; a field of the broken-down time is an
// int, which any amount of more than a few years' seconds overflows, so these steps are added
// to the converted time in 64 bits instead, which in UTC is the same normalisation.
int64_t SecondsPer(Field field) {
    switch (field) {
        case kWeek: return 7 * 86400;
        case kDay: return 86400;
        case kHour: return 3600;
        case kMinute: return 60;
        // Seconds land here; Increment handles years and months itself and does not ask for them.
        default: return 1;
    }
}

void Increment(RValue& result, RValue* args, Field field) {
    // Stored first, so every early return below answers -1.
    Builtin_SetReal(result, -1.0);
    std::tm tm{};
    if (!Date_BrokenDown(TWGR(args, 0), true, &tm)) return;
    const int64_t amount = TWGI32(args, 1);
    int64_t seconds = 0;
    if (field == kYear || field == kMonth) {
        // Months counted from January 1900 in 64 bits; a year the broken-down time cannot hold
        // has no date.
        const int64_t months = int64_t{tm.tm_year} * 12 + tm.tm_mon + (field == kYear ? 12 * amount : amount);
        // Division rounding down, so the month left over stays in 0..11: months = -1 gives -(12 /
        // 12) = year -1 and month 11, which is December 1899.
        const int64_t year = months >= 0 ? months / 12 : -((11 - months) / 12);
        if (year < INT_MIN || year > INT_MAX) return;
        tm.tm_year = static_cast<int>(year);
        tm.tm_mon = static_cast<int>(months - 12 * year);
    } else {
        // The amount has 32 bits, so even the week step stays far inside 64 bits.
        seconds = SecondsPer(field) * amount;
    }
    tm.tm_isdst = 0;
    // timegm carries a day the new month lacks into the next one: 31 January 2023 plus one month
    // is 31 February, which becomes 3 March. Its failure value -1 is caught by the next test as
    // well.
    const std::time_t t = timegm(&tm);
    if (t < 0) return;
    const int64_t moved = static_cast<int64_t>(t) + seconds;
    if (moved < 0) return;
    Builtin_SetReal(result, Date_FromSeconds(moved));
}

// ---- field getters by the setting -------------------------------------------------------------
template <typename Get>
void Getter(RValue& result, RValue* args, Get get) {
    Builtin_SetReal(result, -1.0);
    std::tm tm{};
    if (TmOf(args, 0, &tm)) Builtin_SetReal(result, static_cast<double>(get(tm)));
}

// A dayExtra of 1 makes day counts start at 1: 1 January at 10:00 gives 86400 + 36000 seconds, and
// dividing by 86400 gives 1. With 0 the count starts at zero.
int64_t SecondsOfYearOf(const std::tm& tm, int dayExtra) {
    return SecondsOfYear(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + dayExtra, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The order of the two dates does not matter, and the factor turns days into the wanted unit:
// serials 10 and 24 with 1/7 give 2 weeks.
void Span(RValue& result, RValue* args, double factor) {
    Builtin_SetReal(result, std::fabs(TWGR(args, 0) - TWGR(args, 1)) * factor);
}

double Sign(double a, double b) { return a > b ? 1.0 : (a < b ? -1.0 : 0.0); }

// The fraction keeps the sign of the serial: -1.25 gives -0.25.
double FractionOf(double d) {
    double whole = 0;
    return std::modf(d, &whole);
}

// Formats with the user's default locale on this thread only; "invalid time" when the date
// has no broken-down time.
void Text(RValue& result, RValue* args, const char* format) {
    std::tm tm{};
    if (!TmOf(args, 0, &tm)) {
        Builtin_SetString(result, "invalid time");
        return;
    }
    // The empty name takes the locale from the user's environment. That can fail when the named
    // locale is not installed, hence the plain C locale as second choice.
    locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!user) user = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = user ? uselocale(user) : static_cast<locale_t>(0);
    char buffer[1024];
    const size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    // strftime returns 0 and leaves the buffer unspecified when the text does not fit, so this
    // terminator turns that case into an empty text.
    buffer[n] = '\0';
    if (user) {
        // The previous locale must be back in place before the free, because freeing a locale the
        // thread still uses is undefined.
        uselocale(previous);
        freelocale(user);
    }
    Builtin_SetString(result, buffer);
}

}  // namespace

bool Date_IsLocal() { return g_local; }
void Date_SetLocal(bool local) { g_local = local; }

bool Date_IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int64_t Date_ToSeconds(double serial) {
    const double seconds = (serial - kEpochSerial) * 86400.0;
    // Converting a double outside the 64-bit range is undefined, so such values saturate. NaN
    // fails both comparisons and becomes INT64_MIN, which SecondsToTm then refuses as negative.
    if (!(seconds > -9.2e18 && seconds < 9.2e18)) return seconds > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(seconds);
}

// The half second guards the way back, which truncates: second 1 is stored as 1.5 / 86400 + 25569
// and reads back as about 1.5, so 1. Without it a rounding error just below the whole number would
// lose a second.
double Date_FromSeconds(int64_t seconds) { return (static_cast<double>(seconds) + 0.5) / 86400.0 + kEpochSerial; }

bool Date_BrokenDown(double serial, bool utc, std::tm* out) {
    return SecondsToTm(Date_ToSeconds(serial), utc || !g_local, out);
}

std::tm Date_CurrentTm() {
    std::tm tm{};
    const std::time_t now = std::time(nullptr);
    if (g_local) localtime_r(&now, &tm);
    else gmtime_r(&now, &tm);
    return tm;
}

#define ROUTINE(name) void name(RValue& result, CInstance*, CInstance*, int, RValue* args)

ROUTINE(F_DateCurrentDatetime) {
    (void)args;
    // The serial counts from the UTC epoch whatever the setting; the setting matters only when the
    // serial is broken down.
    Builtin_SetReal(result, Date_FromSeconds(static_cast<int64_t>(std::time(nullptr))));
}

ROUTINE(F_DateCreateDatetime) {
    std::tm tm{};
    // Year and month are moved to their origins in 64 bits: the lowest int cannot wrap.
    const int64_t year = int64_t{TWGI32(args, 0)} - 1900;
    // Years before 1900 are held at 1900, which for ordinary months and days ends before 1970 and
    // takes the error path below.
    tm.tm_year = year < 0 ? 0 : static_cast<int>(year);
    tm.tm_mon = static_cast<int>(std::max<int64_t>(int64_t{TWGI32(args, 1)} - 1, INT32_MIN));
    tm.tm_mday = TWGI32(args, 2);
    tm.tm_hour = TWGI32(args, 3);
    tm.tm_min = TWGI32(args, 4);
    tm.tm_sec = TWGI32(args, 5);
    // Leaves it to mktime to find out whether daylight saving applies at that local time.
    tm.tm_isdst = -1;
    // Fields out of range are carried over, not refused: month 13 becomes January of the next
    // year. F_DateValidDatetime is the strict check.
    std::time_t t = g_local ? mktime(&tm) : timegm(&tm);
    // Before 1970 the conversion fails as a whole: no negative second counts.
    if (t < 0) {
        Code_RuntimeError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    Builtin_SetReal(result, Date_FromSeconds(static_cast<int64_t>(t)));
}

ROUTINE(F_DateValidDatetime) {
    const int year = TWGI32(args, 0), month = TWGI32(args, 1), day = TWGI32(args, 2);
    const int hour = TWGI32(args, 3), minute = TWGI32(args, 4), second = TWGI32(args, 5);
    bool ok = year >= 0 && month >= 1 && month <= 12;
    // The month test must come first: DaysInMonth is reached only while ok holds, which keeps its
    // table index in range.
    ok = ok && day >= 1 && day <= DaysInMonth(year, month) && year >= 1970;
    ok = ok && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    Builtin_SetReal(result, ok ? 1.0 : 0.0);
}

ROUTINE(F_DateIncYear) { Increment(result, args, kYear); }
ROUTINE(F_DateIncMonth) { Increment(result, args, kMonth); }
ROUTINE(F_DateIncWeek) { Increment(result, args, kWeek); }
ROUTINE(F_DateIncDay) { Increment(result, args, kDay); }
ROUTINE(F_DateIncHour) { Increment(result, args, kHour); }
ROUTINE(F_DateIncMinute) { Increment(result, args, kMinute); }
ROUTINE(F_DateIncSecond) { Increment(result, args, kSecond); }

ROUTINE(F_DateGetYear) { Getter(result, args, [](const std::tm& t) { return t.tm_year + 1900; }); }
ROUTINE(F_DateGetMonth) { Getter(result, args, [](const std::tm& t) { return t.tm_mon + 1; }); }
ROUTINE(F_DateGetDay) { Getter(result, args, [](const std::tm& t) { return t.tm_mday; }); }
ROUTINE(F_DateGetHour) { Getter(result, args, [](const std::tm& t) { return t.tm_hour; }); }
ROUTINE(F_DateGetMinute) { Getter(result, args, [](const std::tm& t) { return t.tm_min; }); }
ROUTINE(F_DateGetSecond) { Getter(result, args, [](const std::tm& t) { return t.tm_sec; }); }
// tm_wday counts from Sunday as 0 to Saturday as 6.
ROUTINE(F_DateGetWeekday) { Getter(result, args, [](const std::tm& t) { return t.tm_wday; }); }
// Full weeks of the one-based day of the year: 1 to 6 January give 0, and 7 January gives 1.
ROUTINE(F_DateGetWeek) { Getter(result, args, [](const std::tm& t) { return SecondsOfYearOf(t, 1) / 86400 / 7; }); }
ROUTINE(F_DateGetDayOfYear) { Getter(result, args, [](const std::tm& t) { return SecondsOfYearOf(t, 1) / 86400; }); }
ROUTINE(F_DateGetHourOfYear) { Getter(result, args, [](const std::tm& t) { return SecondsOfYearOf(t, 0) / 3600; }); }
ROUTINE(F_DateGetMinuteOfYear) { Getter(result, args, [](const std::tm& t) { return SecondsOfYearOf(t, 0) / 60; }); }
ROUTINE(F_DateGetSecondOfYear) { Getter(result, args, [](const std::tm& t) { return SecondsOfYearOf(t, 0); }); }

ROUTINE(F_DateYearSpan) { Span(result, args, 1.0 / 365.25); }
// A month is a twelfth of 365.25 days, so 30.4375 days count as 1 whatever the calendar says.
ROUTINE(F_DateMonthSpan) { Span(result, args, 12.0 / 365.25); }
ROUTINE(F_DateWeekSpan) { Span(result, args, 1.0 / 7.0); }
ROUTINE(F_DateDaySpan) { Span(result, args, 1.0); }
ROUTINE(F_DateHourSpan) { Span(result, args, 24.0); }
ROUTINE(F_DateMinuteSpan) { Span(result, args, 1440.0); }
ROUTINE(F_DateSecondSpan) { Span(result, args, 86400.0); }

ROUTINE(F_DateCompareDatetime) { Builtin_SetReal(result, Sign(TWGR(args, 0), TWGR(args, 1))); }
// Both sides use the integer reading of F_DateDateOf, so dates are equal here exactly when that
// routine gives them the same number.
ROUTINE(F_DateCompareDate) { Builtin_SetReal(result, Sign(TWGI32(args, 0), TWGI32(args, 1))); }
ROUTINE(F_DateCompareTime) { Builtin_SetReal(result, Sign(FractionOf(TWGR(args, 0)), FractionOf(TWGR(args, 1)))); }
ROUTINE(F_DateDateOf) { Builtin_SetReal(result, static_cast<double>(TWGI32(args, 0))); }
ROUTINE(F_DateTimeOf) { Builtin_SetReal(result, FractionOf(TWGR(args, 0))); }

ROUTINE(F_DateDatetimeString) { Text(result, args, "%c"); }
ROUTINE(F_DateDateString) { Text(result, args, "%x"); }
ROUTINE(F_DateTimeString) { Text(result, args, "%X"); }

ROUTINE(F_DateDaysInMonth) {
    Builtin_SetReal(result, 0.0);
    std::tm tm{};
    if (TmOf(args, 0, &tm)) Builtin_SetReal(result, DaysInMonth(tm.tm_year + 1900, tm.tm_mon + 1));
}

ROUTINE(F_DateDaysInYear) {
    // This answer also stands for dates without a broken-down time.
    Builtin_SetReal(result, 365.0);
    std::tm tm{};
    if (TmOf(args, 0, &tm) && Date_IsLeapYear(tm.tm_year + 1900)) Builtin_SetReal(result, 366.0);
}

ROUTINE(F_DateLeapYear) {
    Builtin_SetReal(result, 0.0);
    std::tm tm{};
    if (TmOf(args, 0, &tm) && Date_IsLeapYear(tm.tm_year + 1900)) Builtin_SetReal(result, 1.0);
}

ROUTINE(F_DateIsToday) {
    Builtin_SetReal(result, 0.0);
    std::tm tm{};
    if (!TmOf(args, 0, &tm)) return;
    // Both times follow the same setting, so "today" is the local day or the UTC day, not a
    // mixture.
    const std::tm now = Date_CurrentTm();
    if (tm.tm_year == now.tm_year && tm.tm_mon == now.tm_mon && tm.tm_yday == now.tm_yday) Builtin_SetReal(result, 1.0);
}

ROUTINE(F_DateSetTimezone) {
    // Only 0 selects local time; every other number selects UTC, which F_DateGetTimezone reports
    // as 1.
    g_local = TWGI32(args, 0) == 0;
    Builtin_SetReal(result, 0.0);
}

ROUTINE(F_DateGetTimezone) {
    (void)args;
    Builtin_SetReal(result, g_local ? 0.0 : 1.0);
}
