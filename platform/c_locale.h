#pragma once
// Number conversions in the C locale, whatever locale the host process has set: files written
// here always use "." as the decimal mark.

#include <cstdint>
#include <string>

namespace BrevaneQZ::Platform {

// strtod as in the C locale: leading blanks, a sign, the decimal forms. Whether "inf", "nan" and
// hexadecimal forms are numbers is the C library's affair: the msvcrt that mingw-w64 builds link
// reads them as no number. *end (when end is not null) points past the number, or at text when
// it holds none.
double strtodC(const char* text, char** end);

// strtoll in base 10 as in the C locale: leading blanks, one sign, decimal digits. *end as for
// strtodC.
std::int64_t strtoi64C(const char* text, char** end);

// printf's %.<significantDigits>g as in the C locale (1 to 17 digits).
std::string formatGeneralC(double value, int significantDigits);

}  // namespace BrevaneQZ::Platform
