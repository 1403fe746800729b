#pragma once
// For the tests of the page's script functions: a call that must be answered, and a controller
// and processor connected both ways as a host connects them.

#include "webview_harness.h"

#include "public.sdk/source/vst/hosting/connectionproxy.h"

#include <gtest/gtest.h>

#include <string>

namespace BrevaneQZ::Testing {

// The reply to a call the page makes; a failure of the test when the web view gives none.
inline nlohmann::json answer(Webview& webview, const std::string& name, const std::string& arguments = "[]") {
    const auto reply = callScript(webview, name, arguments);
    if (!reply) ADD_FAILURE() << name << arguments << " got no answer";
    return reply.value_or(nlohmann::json("no answer"));
}

class HostConnection {
public:
    HostConnection(Steinberg::Vst::IConnectionPoint* controller, Steinberg::Vst::IConnectionPoint* processor)
        : controllerSide(Steinberg::owned(new Steinberg::Vst::ConnectionProxy(controller))),
          processorSide(Steinberg::owned(new Steinberg::Vst::ConnectionProxy(processor))) {
        EXPECT_EQ(controllerSide->connect(processor), Steinberg::kResultOk);
        EXPECT_EQ(processorSide->connect(controller), Steinberg::kResultOk);
    }
    ~HostConnection() { cut(); }
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Nothing the controller sends reaches the processor any more.
    void cut() {
        controllerSide->disconnect();
        processorSide->disconnect();
    }

private:
    Steinberg::IPtr<Steinberg::Vst::ConnectionProxy> controllerSide, processorSide;
};

}  // namespace BrevaneQZ::Testing
