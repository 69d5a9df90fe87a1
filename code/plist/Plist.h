// Apple property lists as trees of boost::any values: the reader for the binary
// ("bplist00") and XML forms, the binary and XML writers, the date type and the
// library's exception.
//
// Value types the reader produces (the writers accept these and a few more, see
// writePlistBinary):
//   dictionary  Plist::Dictionary (std::map<std::string, boost::any>, ordered by key bytes)
//   array       Plist::Array      (std::vector<boost::any>)
//   string      std::string (UTF-8)
//   integer     int64_t
//   real        double
//   boolean     bool
//   data        Plist::Data       (std::vector<char>)
//   date        Plist::Date
//   UID         uint64_t (object reference of a keyed archive; binary form only)
//
// Every failure is thrown as Plist::Error, except that a root that is not a
// dictionary, read through a dictionary form, throws boost::bad_any_cast.
#pragma once

#include <boost/any.hpp>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Plist {

using Dictionary = std::map<std::string, boost::any>;
using Array = std::vector<boost::any>;
using Data = std::vector<char>;

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
    ~Error() override;
    const char* what() const noexcept override;
};

// A point in time in whole seconds since 1970-01-01T00:00:00 UTC. All calendar
// work is done on the proleptic Gregorian calendar in UTC, so no date depends on
// the machine's time zone and years before 1970 or after 3000 work like any other.
class Date {
public:
    static constexpr int64_t kAppleEpochOffset = 978307200;  // 2001-01-01T00:00:00Z in Unix seconds

    // The current time.
    Date();
    // As set().
    Date(int month, int day, int year, int hour, int minute, int second, bool utc);
    // A given number of Unix seconds.
    static Date FromUnixSeconds(int64_t seconds);

    // Calendar fields (month 1-12, day of month, full year, hour 0-23). With `utc`
    // the fields name a UTC time; without, local standard time (daylight saving
    // not in effect). Fields outside their range carry over as a calendar would
    // (month 13 is January of the next year).
    void set(int month, int day, int year, int hour, int minute, int second, bool utc);
    // "YYYY-MM-DDTHH:MM:SSZ". Fields the text does not supply keep the value they
    // have at 2001-01-01T00:00:00.
    void setIsoText(const std::string& text);
    // The UTC text form, "YYYY-MM-DDTHH:MM:SSZ".
    std::string isoText() const;
    void setNow();

    int64_t unixSeconds() const { return seconds_; }
    // Seconds since the Apple epoch, truncated toward zero. Throws Plist::Error for
    // a value that is not a finite number of seconds a 64-bit count can hold.
    void setAppleSeconds(double seconds);
    double appleSeconds() const;

    int compare(const Date& other) const;
    bool operator==(const Date& other) const { return compare(other) == 0; }
    bool operator!=(const Date& other) const { return compare(other) != 0; }
    bool operator<(const Date& other) const { return compare(other) < 0; }
    bool operator>(const Date& other) const { return compare(other) > 0; }
    int64_t operator-(const Date& other) const { return seconds_ - other.seconds_; }

private:
    int64_t seconds_;
};

// Reading. The memory forms take the bytes of a whole list: data that begins
// with "bplist00" is read as a binary list, anything else as XML. `result` and
// `dict` are replaced only when the whole input has been read.
void readPlist(const char* data, int64_t size, boost::any& result);
void readPlist(std::istream& stream, boost::any& result);
void readPlist(const char* data, int64_t size, Dictionary& dict);
void readPlist(std::istream& stream, Dictionary& dict);
// A file given by a UTF-8 path or a path object; "Can't open file." when it cannot be opened.
void readPlist(const char* path, Dictionary& dict);
void readPlist(const std::filesystem::path& path, Dictionary& dict);

// Binary writing. Accepted beside the reader's types: const char* and
// std::u16string (written as UTF-16), int, short, long, long long (all written as
// integers) and float. Other types throw "Plist Error: Can't serialize type ...".
void writePlistBinary(std::vector<unsigned char>& out, const boost::any& root);
void writePlistBinary(std::vector<char>& out, const boost::any& root);
void writePlistBinary(std::ostream& stream, const boost::any& root);
// Creates or truncates the file; a file that cannot be written is not reported.
void writePlistBinary(const char* path, const boost::any& root);
void writePlistBinary(const std::filesystem::path& path, const boost::any& root);

// XML writing (no UIDs, no const char* or std::u16string).
void writeXmlPlist(std::ostream& stream, const boost::any& root);
void writeXmlPlist(std::vector<char>& out, const boost::any& root);
void writeXmlPlist(const char* path, const boost::any& root);
void writeXmlPlist(const std::filesystem::path& path, const boost::any& root);

}  // namespace Plist
