#pragma once
// The controller's editor in the real browser, as a Linux host opens it: a controller whose peer
// keeps what the fixture page (the bundle's Resources, beside the test program) reports through
// "sendMessage", a host window on the suite's X server and a run loop the test serves.

#include "browser_test_host.h"
#include "report_tap.h"
#include "temp_profile.h"
#include "test_host.h"

#include "controller/controller.h"
#include "editor/bindings/editor_bindings.h"
#include "editor/qz_editor_view.h"
#include "uisize/ui_size_registry.h"

namespace BrevaneQZ::Testing {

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
    ReportTap peer;  // the processor's place
    QzEditorViews views;
    QzEditorBindingsFactory editorBindings;
    Steinberg::IPtr<BrevaneQZController> controller;
    HostWindow window;
    PollRunLoop loop;
    RunLoopPlugFrame frame{&loop};
};

}  // namespace BrevaneQZ::Testing
