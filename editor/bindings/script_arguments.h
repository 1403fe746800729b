#pragma once
// Reading the page's arguments by their JSON type, and binding handlers that always answer. The
// page's values are never converted across types: "2" is no number, 2.0 no integer, 1 no boolean.

#include "editor/webview/webview.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace BrevaneQZ {

// The argument at index, or null when the arguments are no array or too short.
const nlohmann::json* argumentAt(const nlohmann::json& arguments, std::size_t index);

// The argument at index when it is a JSON string, else null.
const std::string* stringArgument(const nlohmann::json& arguments, std::size_t index);

// True only for the JSON literal true at index.
bool isTrueArgument(const nlohmann::json& arguments, std::size_t index);

// The value when it is a JSON number and finite, else the fallback.
double jsonNumberOr(const nlohmann::json& value, double fallback);

// Binds name to body(web view, arguments); should the body throw (memory exhaustion), the page
// gets fallback instead, so its promise never stays open and never sees a reply of another type.
template <class Body>
void bindAnswering(Webview* webview, const std::string& name, nlohmann::json fallback, Body body) {
    webview->BindScriptFunction(
        name, [fallback = std::move(fallback), body = std::move(body)](
                  Webview* view, int64_t, const std::string&, const nlohmann::json& arguments) -> nlohmann::json {
            try {
                return body(view, arguments);
            } catch (...) {
                return fallback;
            }
        });
}

}  // namespace BrevaneQZ
