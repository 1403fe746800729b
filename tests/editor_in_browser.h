#pragma once
// The controller's editor in the real browser, as a Linux host opens it: a controller whose peer
// keeps what the fixture page (the bundle's Resources, beside the test program) reports through
// "sendMessage", a host window on the suite's X server and a run loop the test serves.

#include "browser_test_host.h"
#include "temp_profile.h"
#include "test_host.h"

#include "controller/controller.h"
#include "editor/bindings/editor_bindings.h"
#include "editor/qz_editor_view.h"
#include "uisize/ui_size_registry.h"

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace BrevaneQZ::Testing {

// Keeps what the page reported ("BrevaneQZ.TestReport" with a key and a JSON text) and takes every
// other message as the processor would.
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

// A controller that makes the "editor" view, connected to its peer, with a host window of the
// given size.
class EditorInBrowserSuite : public XvfbSuite {
protected:
    EditorInBrowserSuite(int windowWidth, int windowHeight) : window(windowWidth, windowHeight) {}

    void SetUp() override {
        XvfbSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(window.valid());
        controller = Steinberg::owned(new BrevaneQZController(
            {.editorSizes = &uiSizeRegistry(), .editorViews = &views, .editorBindings = &editorBindings}));
        ASSERT_EQ(controller->initialize(host.context()), Steinberg::kResultOk);
        ASSERT_EQ(controller->connect(&peer), Steinberg::kResultOk);
        ASSERT_EQ(controller->setComponentHandler(&handler), Steinberg::kResultOk);
    }
    void TearDown() override {
        controller->disconnect(&peer);
        controller->terminate();
    }

    TempProfile profile;  // the size file goes here, and the browser's own data
    FakeHost host;
    FakeClock clock;
    FakeComponentHandler handler{clock};
    PageReports peer;
    QzEditorViews views;
    QzEditorBindingsFactory editorBindings;
    Steinberg::IPtr<BrevaneQZController> controller;
    HostWindow window;
    PollRunLoop loop;
    RunLoopPlugFrame frame{&loop};
};

}  // namespace BrevaneQZ::Testing
