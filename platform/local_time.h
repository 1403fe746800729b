#pragma once
// The wall clock as the user's local calendar time, for the names and dates of files the user
// reads.

#include <ctime>
#include <string>

namespace BrevaneQZ::Platform {

// The local calendar time of t; 1970-01-01 00:00:00 when the system cannot convert it.
std::tm localCalendarTime(std::time_t t);

// strftime of the calendar time; `format` must give at most 63 characters.
std::string formatCalendarTime(const std::tm& time, const char* format);

}  // namespace BrevaneQZ::Platform
