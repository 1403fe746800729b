#include "script_arguments.h"

#include <cmath>

namespace BrevaneQZ {

const nlohmann::json* argumentAt(const nlohmann::json& arguments, std::size_t index) {
    if (!arguments.is_array() || index >= arguments.size()) return nullptr;
    return &arguments[index];
}

const std::string* stringArgument(const nlohmann::json& arguments, std::size_t index) {
    const nlohmann::json* value = argumentAt(arguments, index);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool isTrueArgument(const nlohmann::json& arguments, std::size_t index) {
    const nlohmann::json* value = argumentAt(arguments, index);
    return value && value->is_boolean() && value->get<bool>();
}

double jsonNumberOr(const nlohmann::json& value, double fallback) {
    if (!value.is_number()) return fallback;
    const double number = value.get<double>();
    return std::isfinite(number) ? number : fallback;
}

}  // namespace BrevaneQZ
