#include "c_locale.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <stdlib.h>

namespace BrevaneQZ::Platform {

namespace {

#if defined(_WIN32)
using LocaleHandle = _locale_t;
LocaleHandle createCLocale() { return _create_locale(LC_ALL, "C"); }
void freeLocale(LocaleHandle locale) { _free_locale(locale); }
double strtodIn(const char* text, char** end, LocaleHandle locale) { return _strtod_l(text, end, locale); }
std::int64_t strtoi64In(const char* text, char** end, LocaleHandle locale) {
    return _strtoi64_l(text, end, 10, locale);
}
#else
using LocaleHandle = locale_t;
LocaleHandle createCLocale() { return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0)); }
void freeLocale(LocaleHandle locale) { freelocale(locale); }
double strtodIn(const char* text, char** end, LocaleHandle locale) { return strtod_l(text, end, locale); }
std::int64_t strtoi64In(const char* text, char** end, LocaleHandle locale) {
    return strtoll_l(text, end, 10, locale);
}
#endif

// Made once; the C library hands out the C locale without allocating on glibc and with one
// small allocation on Windows.
struct CLocale {
    LocaleHandle handle = createCLocale();
    ~CLocale() {
        if (handle) freeLocale(handle);
    }
};

LocaleHandle cLocale() {
    static const CLocale locale;
    return locale.handle;
}

}  // namespace

double strtodC(const char* text, char** end) {
    const LocaleHandle locale = cLocale();
    // Only when the C library is out of memory: the process locale is then the best left.
    if (!locale) return std::strtod(text, end);
    return strtodIn(text, end, locale);
}

std::int64_t strtoi64C(const char* text, char** end) {
    const LocaleHandle locale = cLocale();
    if (!locale) return std::strtoll(text, end, 10);
    return strtoi64In(text, end, locale);
}

std::string formatGeneralC(double value, int significantDigits) {
    // to_chars is specified as printf in the C locale; 32 characters hold any %.17g.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                                      std::clamp(significantDigits, 1, 17));
    return std::string(buffer, result.ptr);
}

}  // namespace BrevaneQZ::Platform
