#pragma once
// The product's controller and processor connected as a host connects them, for the real-browser
// tests: the controller to the processor through a ReportTap that keeps the page's reports, the
// processor straight to the controller, the processor activated once connected so that its meter
// exchange opens. The editor views and page functions are the product's; the host context (with
// whatever it offers) and the component handler are the test's.

#include "processor_harness.h"
#include "report_tap.h"
#include "test_host.h"

#include "controller/controller.h"
#include "editor/bindings/editor_bindings.h"
#include "editor/qz_editor_view.h"

#include <gtest/gtest.h>

#include <memory>

namespace BrevaneQZ::Testing {

struct ConnectedPlugin {
    ConnectedPlugin(FakeHost& host, FakeDataExchangeHost& exchange, Steinberg::Vst::IComponentHandler& handler,
                    double rate, Steinberg::int32 block) {
        ControllerServices services = BrevaneQZController::systemServices();
        services.editorViews = &views;
        services.editorBindings = &editorBindings;
        controller = Steinberg::owned(new BrevaneQZController(services));
        EXPECT_EQ(controller->initialize(host.context()), Steinberg::kResultOk);
        exchange.receiver = static_cast<Steinberg::Vst::IDataExchangeReceiver*>(controller.get());
        harness = std::make_unique<ProcessorHarness>(rate, block, host.context());
        tap = std::make_unique<ReportTap>(harness->processor.get());
        EXPECT_EQ(controller->connect(tap.get()), Steinberg::kResultOk);
        EXPECT_EQ(harness->processor->connect(controller.get()), Steinberg::kResultOk);
        harness->setup(rate);
        EXPECT_EQ(controller->setComponentHandler(&handler), Steinberg::kResultOk);
    }
    ~ConnectedPlugin() {
        controller->disconnect(tap.get());
        harness->processor->disconnect(controller.get());
        harness.reset();
        controller->terminate();
    }
    ConnectedPlugin(const ConnectedPlugin&) = delete;
    ConnectedPlugin& operator=(const ConnectedPlugin&) = delete;

    QzEditorViews views;
    QzEditorBindingsFactory editorBindings;
    Steinberg::IPtr<BrevaneQZController> controller;
    std::unique_ptr<ProcessorHarness> harness;
    std::unique_ptr<ReportTap> tap;
};

}  // namespace BrevaneQZ::Testing
