#pragma once
// A controller's five binding objects, made together on its first createView: the kit's
// parameter functions, then QzBindings, PresetBindings, ZelBindings and UpdateBindings, which is
// also the order the page binds them in.

#include "preset_bindings.h"
#include "qz_bindings.h"
#include "update_bindings.h"
#include "zel_bindings.h"

#include "controller/controller_services.h"
#include "editor/webview/controller_bindings.h"

#include <memory>
#include <vector>

namespace BrevaneQZ {

class QzEditorBindings final : public EditorBindings {
public:
    // Null when one of them cannot be made.
    static std::unique_ptr<QzEditorBindings> create(BrevaneQZController& controller);

    std::vector<Bindings*> list() const override;
    void detach() override;
    void parameterChanged(Steinberg::Vst::ParamID id) override;

private:
    QzEditorBindings() = default;

    std::unique_ptr<WebviewControllerBindings> controllerBindings;
    std::unique_ptr<QzBindings> qzBindings;
    std::unique_ptr<PresetBindings> presetBindings;
    std::unique_ptr<ZelBindings> zelBindings;
    std::unique_ptr<UpdateBindings> updateBindings;
};

// The controller's way to make them.
class QzEditorBindingsFactory final : public EditorBindingsFactory {
public:
    std::unique_ptr<EditorBindings> createEditorBindings(BrevaneQZController& controller) override;
};

}  // namespace BrevaneQZ
