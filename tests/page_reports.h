#pragma once
// The controller's peer in the real-browser editor tests: keeps what the fixture page reported
// ("BrevaneQZ.TestReport" with a key and a JSON text, sent through "sendMessage") and takes every
// other message as the processor would.

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace BrevaneQZ::Testing {

class PageReports final
    : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IConnectionPoint>> {
public:
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint*) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override {
        if (!message || std::string(message->getMessageID()) != "BrevaneQZ.TestReport") return Steinberg::kResultOk;
        Steinberg::Vst::IAttributeList* list = message->getAttributes();
        const auto text = [list](const char* key) {
            Steinberg::Vst::TChar buffer[4096] = {};
            if (!list || list->getString(key, buffer, sizeof buffer) != Steinberg::kResultOk) return std::string();
            return VST3::StringConvert::convert(buffer);
        };
        reports[text("key")] = nlohmann::json::parse(text("json"), nullptr, false);
        if (!firstAt) firstAt = std::chrono::steady_clock::now();
        return Steinberg::kResultOk;
    }

    bool has(const std::string& key) const { return reports.count(key) > 0; }
    std::map<std::string, nlohmann::json> reports;
    std::optional<std::chrono::steady_clock::time_point> firstAt;
};

}  // namespace BrevaneQZ::Testing
