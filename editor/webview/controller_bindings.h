#pragma once
// The page's generic parameter functions: each wraps the edit controller call of the same name,
// and a parameter the page subscribed to is pushed to it through its "notifyParameterChange"
// whenever the value changes, from the host or from the page.
//
// The controller tells this object of every change (parameterChanged, from its own
// setParamNormalized), so host automation and the page's own edits reach the page alike.

#include "bindings.h"
#include "webview.h"

#include "pluginterfaces/vst/vsttypes.h"

#include <map>
#include <memory>
#include <set>

namespace Steinberg::Vst {
class EditController;
}

namespace BrevaneQZ {

class WebviewControllerBindings final : public Bindings {
public:
    explicit WebviewControllerBindings(Steinberg::Vst::EditController* controller);

    void Bind(Webview* webview) override;

    // A parameter's value changed; every page subscribed to it is told.
    void parameterChanged(Steinberg::Vst::ParamID id);
    // Lets go of every page and drops every subscription: no change is pushed any more.
    void detach();

    // The page's view of one parameter: its info, normalized value and value text; null for an
    // unknown id.
    nlohmann::json parameterObject(Steinberg::Vst::ParamID id) const;

private:
    Steinberg::Vst::EditController* controller;  // owns this object
    // The pages bound to this object, each with the parameters it subscribed to.
    std::map<Webview*, std::set<Steinberg::Vst::ParamID>, std::less<>> pages;
    // Lets a web view destroyed after this object skip its callback.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

}  // namespace BrevaneQZ
