// Plist::Date: whole seconds since 1970-01-01T00:00:00 UTC with calendar and
// text operations.
//
// The calendar arithmetic is our own (proleptic Gregorian, UTC) rather than the C
// runtime's local-time conversion, which fails outside 1970..3000 on some
// platforms and would make the value depend on the machine's time zone.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "plist/Plist.h"

namespace Plist {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days from 1970-01-01 to the given date (month 1-12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = FloorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    const int64_t era = FloorDiv(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2);
}

// Seconds to add to a local standard time to get UTC.
int64_t LocalStandardOffsetWest() {
#if defined(_WIN32)
    long seconds = 0;
    _tzset();
    _get_timezone(&seconds);
    return seconds;
#else
    tzset();
    return static_cast<int64_t>(timezone);
#endif
}

// Reads up to `width` decimal digits at `at`; false when there is none.
bool ReadField(const std::string& text, size_t& at, size_t width, int& out) {
    size_t used = 0;
    int value = 0;
    while (used < width && at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        ++at;
        ++used;
    }
    if (used == 0) return false;
    out = value;
    return true;
}

bool Expect(const std::string& text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

Date::Date() : seconds_(0) { setNow(); }

Date::Date(int month, int day, int year, int hour, int minute, int second, bool utc) : seconds_(0) {
    set(month, day, year, hour, minute, second, utc);
}

Date Date::FromUnixSeconds(int64_t seconds) {
    Date date;
    date.seconds_ = seconds;
    return date;
}

void Date::set(int month, int day, int year, int hour, int minute, int second, bool utc) {
    // Out-of-range fields carry over into the next larger one, as a calendar does.
    const int64_t monthIndex = static_cast<int64_t>(month) - 1;
    const int64_t fullYear = static_cast<int64_t>(year) + FloorDiv(monthIndex, 12);
    const int64_t days = DaysFromCivil(fullYear, FloorMod(monthIndex, 12) + 1, 1) + (static_cast<int64_t>(day) - 1);
    int64_t value = days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
    if (!utc) value += LocalStandardOffsetWest();
    seconds_ = value;
}

void Date::setIsoText(const std::string& text) {
    // Fields the text lacks keep the Apple epoch's.
    int fields[6] = {2001, 1, 1, 0, 0, 0};
    const size_t widths[6] = {4, 2, 2, 2, 2, 2};
    const char separators[6] = {'\0', '-', '-', 'T', ':', ':'};
    bool negativeYear = false;
    size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negativeYear = text[at] == '-';
        ++at;
    }
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && !Expect(text, at, separators[i])) break;
        if (!ReadField(text, at, widths[i], fields[i])) break;
        // Years past 9999 are written with more digits.
        if (i == 0) {
            while (at < text.size() && text[at] >= '0' && text[at] <= '9' && fields[0] < 100000000)
                fields[0] = fields[0] * 10 + (text[at++] - '0');
            if (negativeYear) fields[0] = -fields[0];
        }
    }
    set(fields[1], fields[2], fields[0], fields[3], fields[4], fields[5], true);
}

std::string Date::isoText() const {
    const int64_t days = FloorDiv(seconds_, 86400);
    const int64_t rest = FloorMod(seconds_, 86400);
    int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, year, month, day);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%04lld-%02d-%02dT%02d:%02d:%02dZ", year < 0 ? "-" : "",
                  static_cast<long long>(year < 0 ? -year : year), month, day, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return buffer;
}

void Date::setNow() { seconds_ = static_cast<int64_t>(std::time(nullptr)); }

void Date::setAppleSeconds(double seconds) {
    const double unix = seconds + static_cast<double>(kAppleEpochOffset);
    // Beyond about 2.9e11 years no calendar field would fit; such a value can only
    // come from damaged data.
    if (!std::isfinite(unix) || std::fabs(unix) > 9.0e18) throw Error("Plist: date out of range");
    seconds_ = static_cast<int64_t>(std::trunc(unix));
}

double Date::appleSeconds() const { return static_cast<double>(seconds_) - static_cast<double>(kAppleEpochOffset); }

int Date::compare(const Date& other) const {
    if (seconds_ < other.seconds_) return -1;
    if (seconds_ > other.seconds_) return 1;
    return 0;
}

}  // namespace Plist
