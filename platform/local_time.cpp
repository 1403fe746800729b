#include "local_time.h"

namespace BrevaneQZ::Platform {

std::tm localCalendarTime(std::time_t t) {
    std::tm out{};
#if defined(_WIN32)
    const bool converted = localtime_s(&out, &t) == 0;
#else
    const bool converted = localtime_r(&t, &out) != nullptr;
#endif
    if (!converted) {
        out = std::tm{};
        out.tm_mday = 1;
        out.tm_year = 70;
    }
    return out;
}

std::string formatCalendarTime(const std::tm& time, const char* format) {
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &time);
    return std::string(buffer, length);
}

}  // namespace BrevaneQZ::Platform
