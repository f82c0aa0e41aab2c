// The date built-ins: dates as reals (whole days since 30 December 1899, so 25569 is
// 1 January 1970 UTC; the fraction is the time of day), their conversions to and from
// broken-down time, and the date timezone setting that the current_* built-in variables
// also follow (Date_CurrentTm).
// Invariant: a serial converts to seconds as (serial - 25569) * 86400, truncated toward
// zero; a negative second count has no broken-down time (the getters answer -1, the texts
// "invalid time"). Texts are formatted in the user's locale through a per-thread locale
// object, never by changing the process locale (other threads run).
// Threads: main thread only (the timezone setting is a plain byte).
#pragma once

#include <cstdint>
#include <ctime>

#include "script/function_registry.h"

// The date timezone setting: true while dates are local time (initially), false for UTC.
bool Date_IsLocal();
void Date_SetLocal(bool local);

// Broken-down time of now, local or UTC by the setting.
std::tm Date_CurrentTm();

int64_t Date_ToSeconds(double serial);
double Date_FromSeconds(int64_t seconds);
// Broken-down time of a serial by the setting (utc forces UTC); false when it has none.
bool Date_BrokenDown(double serial, bool utc, std::tm* out);
bool Date_IsLeapYear(int year);

// The 43 date built-ins in the family's order: X(name, routine, registered argument count).
// The miscellaneous family's table expands this list at its place.
#define DATE_BUILTINS(X)                                  \
    X(date_current_datetime, F_DateCurrentDatetime, 0)    \
    X(date_create_datetime, F_DateCreateDatetime, 6)      \
    X(date_valid_datetime, F_DateValidDatetime, 6)        \
    X(date_inc_year, F_DateIncYear, 2)                    \
    X(date_inc_month, F_DateIncMonth, 2)                  \
    X(date_inc_week, F_DateIncWeek, 2)                    \
    X(date_inc_day, F_DateIncDay, 2)                      \
    X(date_inc_hour, F_DateIncHour, 2)                    \
    X(date_inc_minute, F_DateIncMinute, 2)                \
    X(date_inc_second, F_DateIncSecond, 2)                \
    X(date_get_year, F_DateGetYear, 1)                    \
    X(date_get_month, F_DateGetMonth, 1)                  \
    X(date_get_day, F_DateGetDay, 1)                      \
    X(date_get_hour, F_DateGetHour, 1)                    \
    X(date_get_minute, F_DateGetMinute, 1)                \
    X(date_get_second, F_DateGetSecond, 1)                \
    X(date_get_weekday, F_DateGetWeekday, 1)              \
    X(date_get_week, F_DateGetWeek, 1)                    \
    X(date_get_day_of_year, F_DateGetDayOfYear, 1)        \
    X(date_get_hour_of_year, F_DateGetHourOfYear, 1)      \
    X(date_get_minute_of_year, F_DateGetMinuteOfYear, 1)  \
    X(date_get_second_of_year, F_DateGetSecondOfYear, 1)  \
    X(date_year_span, F_DateYearSpan, 2)                  \
    X(date_month_span, F_DateMonthSpan, 2)                \
    X(date_week_span, F_DateWeekSpan, 2)                  \
    X(date_day_span, F_DateDaySpan, 2)                    \
    X(date_hour_span, F_DateHourSpan, 2)                  \
    X(date_minute_span, F_DateMinuteSpan, 2)              \
    X(date_second_span, F_DateSecondSpan, 2)              \
    X(date_compare_datetime, F_DateCompareDatetime, 2)    \
    X(date_compare_date, F_DateCompareDate, 2)            \
    X(date_compare_time, F_DateCompareTime, 2)            \
    X(date_date_of, F_DateDateOf, 1)                      \
    X(date_time_of, F_DateTimeOf, 1)                      \
    X(date_datetime_string, F_DateDatetimeString, 1)      \
    X(date_date_string, F_DateDateString, 1)              \
    X(date_time_string, F_DateTimeString, 1)              \
    X(date_days_in_month, F_DateDaysInMonth, 1)           \
    X(date_days_in_year, F_DateDaysInYear, 1)             \
    X(date_leap_year, F_DateLeapYear, 1)                  \
    X(date_is_today, F_DateIsToday, 1)                    \
    X(date_set_timezone, F_DateSetTimezone, 1)            \
    X(date_get_timezone, F_DateGetTimezone, 0)

#define PW_DATE_DECLARE(name, routine, argc) void routine(RValue& result, CInstance* self, CInstance* other, int argc_, RValue* args);
DATE_BUILTINS(PW_DATE_DECLARE)
#undef PW_DATE_DECLARE
