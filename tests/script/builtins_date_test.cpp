// The date built-ins: conversions between serials and broken-down time, the counts within a
// year, increments normalised in UTC, texts in the user's locale, and the timezone setting,
// run under TZ=UTC and under a POSIX TZ string (no time-zone database needed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "builtin_fixture.h"
#include "script/builtins_date.h"

namespace {

using namespace script_test;

// Sets TZ (and the locale variables) for one test and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv(name, value, 1);
        tzset();
    }
    ~ScopedEnv() {
        if (m_had) setenv(m_name.c_str(), m_old.c_str(), 1);
        else unsetenv(m_name.c_str());
        tzset();
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

class DateTest : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        Date_SetLocal(true);
    }
    void TearDown() override {
        Date_SetLocal(true);
        BuiltinTest::TearDown();
    }
    double D(const char* name, std::vector<double> args) {
        std::vector<RValue> values;
        for (double a : args) values.push_back(Real(a));
        return CallReal(name, values);
    }
    double Serial(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return D("date_create_datetime", {double(y), double(mo), double(d), double(h), double(mi), double(s)});
    }
};

TEST_F(DateTest, ConversionsFieldsAndCountsInUtc) {
    ScopedEnv tz("TZ", "UTC");
    D("date_set_timezone", {1});
    EXPECT_NEAR(Serial(1970, 1, 1), 25569.0000057870, 1e-10);
    // The first second of 1970 reads as 1970 (the serial is always taken as an offset).
    EXPECT_EQ(D("date_get_year", {25569}), 1970);
    EXPECT_EQ(D("date_get_year", {25569.5}), 1970);
    EXPECT_EQ(D("date_get_hour", {25569.5}), 12);

    const double jan1 = Serial(2001, 1, 1), jan1five = Serial(2001, 1, 1, 5), jan7 = Serial(2001, 1, 7);
    const double jan31 = Serial(2001, 1, 31), mar3 = Serial(2001, 3, 3);
    const double moment = Serial(2004, 2, 29, 13, 45, 30);  // a Sunday of a leap year
    struct Case {
        const char* name;
        double date;
        double expected;
    } cases[] = {
        {"date_get_day_of_year", jan1, 1},         {"date_get_hour_of_year", jan1five, 5},
        {"date_get_week", jan7, 1},                {"date_get_week", Serial(2001, 1, 6), 0},
        {"date_get_second_of_year", jan1, 0},      {"date_get_minute_of_year", jan1five, 300},
        {"date_get_year", moment, 2004},           {"date_get_month", moment, 2},
        {"date_get_day", moment, 29},              {"date_get_hour", moment, 13},
        {"date_get_minute", moment, 45},           {"date_get_second", moment, 30},
        {"date_get_weekday", moment, 0},           {"date_get_day_of_year", moment, 60},
        {"date_days_in_month", moment, 29},        {"date_days_in_year", moment, 366},
        {"date_leap_year", moment, 1},             {"date_days_in_month", Serial(1900 + 101, 2, 1), 28},
        {"date_days_in_year", jan1, 365},          {"date_leap_year", jan1, 0},
        // Before 1970 there is no broken-down time: each keeps its initial result.
        {"date_get_year", 25568.5, -1},            {"date_get_week", 25568.5, -1},
        {"date_days_in_month", 25568.5, 0},        {"date_days_in_year", 25568.5, 365},
        {"date_leap_year", 25568.5, 0},            {"date_is_today", 25568.5, 0},
        {"date_inc_day", 25568.5, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(D(c.name, {c.date, 1}), c.expected) << c.name << " of " << c.date;

    // Increments normalise through the UTC inverse conversion: 31 January + 1 month = 3 March.
    EXPECT_EQ(D("date_inc_month", {jan31, 1}), mar3);
    EXPECT_EQ(D("date_inc_week", {jan1, 1}), Serial(2001, 1, 8));
    EXPECT_EQ(D("date_inc_year", {moment, 1}), Serial(2005, 3, 1, 13, 45, 30));
    EXPECT_EQ(D("date_inc_second", {jan1, 86400}), Serial(2001, 1, 2));
    EXPECT_EQ(D("date_inc_hour", {jan1, -1}), Serial(2000, 12, 31, 23));
}

// Amounts far beyond a field's range are added in 64 bits: the date moves by the whole amount,
// and a year the broken-down time cannot hold gives the failure value.
TEST_F(DateTest, IncrementsByHugeAmountsMoveTheWholeAmountOrFail) {
    ScopedEnv tz("TZ", "UTC");
    D("date_set_timezone", {1});
    const double late = Serial(2001, 12, 31, 23, 59, 59);
    const double most = 2147483647.0;
    struct Case {
        const char* name;
        double amount;
        double expected;
    } cases[] = {
        {"date_inc_week", 400000000, late + 7.0 * 400000000},
        {"date_inc_day", most, late + most},
        {"date_inc_hour", most, late + most / 24},
        {"date_inc_minute", most, late + most / 1440},
        {"date_inc_second", most, late + most / 86400},
        {"date_inc_year", most, -1},
        {"date_inc_week", -400000000, -1},
    };
    for (const Case& c : cases) EXPECT_NEAR(D(c.name, {late, c.amount}), c.expected, 1e-4) << c.name << " " << c.amount;
    // December 2001 is month 1211 after January 1900; 2147483647 more end in July of year
    // 1900 + (1211 + 2147483647) / 12. At noon: a serial that far out is good to a second.
    const double months = D("date_inc_month", {Serial(2001, 12, 31, 12), most});
    EXPECT_EQ(D("date_get_year", {months}), 1900.0 + 178957072) << months;
    EXPECT_EQ(D("date_get_month", {months}), 7) << months;
    EXPECT_EQ(D("date_get_day", {months}), 31) << months;
}

TEST_F(DateTest, ValidityComparisonsSpansAndParts) {
    struct Valid {
        int y, mo, d, h, mi, s;
        double expected;
    } valid[] = {
        {1969, 12, 31, 23, 59, 59, 0}, {2000, 2, 29, 0, 0, 0, 1}, {1900, 2, 29, 0, 0, 0, 0},
        {2001, 2, 29, 0, 0, 0, 0},     {2001, 13, 1, 0, 0, 0, 0}, {2001, 1, 1, 24, 0, 0, 0},
        {2001, 1, 1, 23, 59, 59, 1},   {2001, 1, 0, 0, 0, 0, 0},  {2001, 1, 1, 0, 60, 0, 0},
    };
    for (const Valid& v : valid)
        EXPECT_EQ(D("date_valid_datetime", {double(v.y), double(v.mo), double(v.d), double(v.h), double(v.mi), double(v.s)}),
                  v.expected)
            << v.y << "-" << v.mo << "-" << v.d << " " << v.h << ":" << v.mi << ":" << v.s;

    struct Pair {
        const char* name;
        double a, b, expected;
    } pairs[] = {
        {"date_compare_date", 2.9, 2.1, 0},      {"date_compare_date", 3.1, 2.9, 1},
        {"date_compare_time", 1.25, 7.25, 0},    {"date_compare_time", 1.25, 7.5, -1},
        {"date_compare_datetime", 2.5, 2.25, 1}, {"date_compare_datetime", 2.5, 2.5, 0},
        {"date_day_span", 10, 12.5, 2.5},        {"date_hour_span", 12.5, 10, 60},
        {"date_week_span", 0, 14, 2},            {"date_year_span", 0, 365.25, 1},
        {"date_month_span", 365.25, 0, 12},      {"date_minute_span", 1, 2, 1440},
        {"date_second_span", 2, 1, 86400},
    };
    for (const Pair& p : pairs) EXPECT_DOUBLE_EQ(D(p.name, {p.a, p.b}), p.expected) << p.name << "(" << p.a << ", " << p.b << ")";
    EXPECT_EQ(D("date_date_of", {40000.75}), 40000);
    EXPECT_DOUBLE_EQ(D("date_time_of", {40000.75}), 0.75);
    EXPECT_DOUBLE_EQ(D("date_time_of", {-1.25}), -0.25);

    D("date_set_timezone", {5});
    EXPECT_EQ(D("date_get_timezone", {}), 1);
    D("date_set_timezone", {0});
    EXPECT_EQ(D("date_get_timezone", {}), 0);
}

TEST_F(DateTest, LocalTimeFollowsAPosixZoneString) {
    // Eastern time with its summer rule, given in full so that no zone database is read.
    ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    const double summerNoon = Serial(2020, 7, 1, 12);  // local: 16:00 UTC
    const double winterNoon = Serial(2020, 1, 15, 12);  // local: 17:00 UTC
    EXPECT_EQ(D("date_get_hour", {summerNoon}), 12);
    EXPECT_EQ(D("date_get_hour", {winterNoon}), 12);
    D("date_set_timezone", {1});
    EXPECT_EQ(D("date_get_hour", {summerNoon}), 16);
    EXPECT_EQ(D("date_get_hour", {winterNoon}), 17);
    EXPECT_EQ(Serial(2020, 7, 1, 16), summerNoon);
    // Increments work in UTC whatever the setting.
    D("date_set_timezone", {0});
    EXPECT_EQ(D("date_inc_day", {summerNoon, 1}), summerNoon + 1);

    // The current time in local and UTC form differ by the zone's offset.
    std::tm local = Date_CurrentTm();
    Date_SetLocal(false);
    std::tm utc = Date_CurrentTm();
    const int diff = ((utc.tm_hour - local.tm_hour) % 24 + 24) % 24;
    EXPECT_TRUE(diff == 4 || diff == 5 || (utc.tm_min == 0 && utc.tm_sec == 0)) << diff;
}

TEST_F(DateTest, TextsUseTheUserLocaleAndRefuseTimesBefore1970) {
    ScopedEnv tz("TZ", "UTC");
    ScopedEnv all("LC_ALL", "C");
    const double noon = 25569.5;
    EXPECT_EQ(CallText("date_datetime_string", {Real(noon)}), "Thu Jan  1 12:00:00 1970");
    EXPECT_EQ(CallText("date_date_string", {Real(noon)}), "01/01/70");
    EXPECT_EQ(CallText("date_time_string", {Real(noon)}), "12:00:00");
    EXPECT_EQ(CallText("date_time_string", {Real(25568.5)}), "invalid time");
    EXPECT_EQ(CallText("date_date_string", {Real(-5)}), "invalid time");
    // The process locale is never changed.
    EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C");

    EXPECT_EQ(CallError("date_create_datetime", {Real(1969), Real(12), Real(31), Real(0), Real(0), Real(0)}),
              "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    // The lowest int as the year or the month lands before 1970; moving it to its origin never wraps.
    const double lowest = -2147483648.0;
    for (const auto& args : {std::vector<RValue>{Real(lowest), Real(1), Real(1), Real(0), Real(0), Real(0)},
                             std::vector<RValue>{Real(2000), Real(lowest), Real(1), Real(0), Real(0), Real(0)}})
        EXPECT_EQ(CallError("date_create_datetime", args),
                  "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    const double now = D("date_current_datetime", {});
    EXPECT_EQ(D("date_is_today", {now}), 1);
    EXPECT_EQ(D("date_is_today", {now - 2}), 0);
    EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)) / 86400 + 25569, 2.0 / 86400);
}

}  // namespace
