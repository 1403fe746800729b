#pragma once
// Between a controller and its processor in the real-browser tests: keeps what the fixture page
// reported ("BrevaneQZ.TestReport" with a key and a JSON text), with how often each key came and
// when the first report arrived, and passes every other message on to the processor (without one,
// takes it as the processor would).

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {

class ReportTap final
    : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IConnectionPoint>> {
public:
    explicit ReportTap(Steinberg::Vst::IConnectionPoint* processor = nullptr) : processor(processor) {}
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint*) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override {
        if (!message || std::string(message->getMessageID()) != "BrevaneQZ.TestReport")
            return processor ? processor->notify(message) : Steinberg::kResultOk;
        Steinberg::Vst::IAttributeList* list = message->getAttributes();
        const auto text = [list](const char* key) {
            std::vector<Steinberg::Vst::TChar> buffer(1 << 17);
            const auto bytes = static_cast<Steinberg::uint32>(buffer.size() * sizeof(Steinberg::Vst::TChar));
            if (!list || list->getString(key, buffer.data(), bytes) != Steinberg::kResultOk) return std::string();
            return VST3::StringConvert::convert(buffer.data());
        };
        const std::string key = text("key");
        reports[key] = nlohmann::json::parse(text("json"), nullptr, false);
        ++counts[key];
        if (!firstAt) firstAt = std::chrono::steady_clock::now();
        return Steinberg::kResultOk;
    }

    bool has(const std::string& key) const { return reports.count(key) > 0; }
    int count(const std::string& key) const { return counts.count(key) ? counts.at(key) : 0; }
    std::map<std::string, nlohmann::json> reports;
    std::map<std::string, int> counts;
    std::optional<std::chrono::steady_clock::time_point> firstAt;

private:
    Steinberg::Vst::IConnectionPoint* processor;
};

}  // namespace BrevaneQZ::Testing
