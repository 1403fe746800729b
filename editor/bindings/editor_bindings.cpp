#include "editor_bindings.h"

#include "controller/controller.h"

#include <new>

namespace BrevaneQZ {

std::unique_ptr<QzEditorBindings> QzEditorBindings::create(BrevaneQZController& controller) {
    std::unique_ptr<QzEditorBindings> record(new (std::nothrow) QzEditorBindings);
    if (!record) return nullptr;
    record->controllerBindings.reset(new (std::nothrow) WebviewControllerBindings(&controller));
    record->qzBindings.reset(new (std::nothrow) QzBindings(&controller));
    record->presetBindings.reset(new (std::nothrow) PresetBindings(&controller));
    record->zelBindings.reset(new (std::nothrow) ZelBindings(&controller));
    record->updateBindings.reset(new (std::nothrow) UpdateBindings);
    if (!record->controllerBindings || !record->qzBindings || !record->presetBindings || !record->zelBindings ||
        !record->updateBindings)
        return nullptr;
    return record;
}

std::vector<Bindings*> QzEditorBindings::list() const {
    return {controllerBindings.get(), qzBindings.get(), presetBindings.get(), zelBindings.get(),
            updateBindings.get()};
}

void QzEditorBindings::detach() { controllerBindings->detach(); }

void QzEditorBindings::parameterChanged(Steinberg::Vst::ParamID id) { controllerBindings->parameterChanged(id); }

std::unique_ptr<EditorBindings> QzEditorBindingsFactory::createEditorBindings(BrevaneQZController& controller) {
    return QzEditorBindings::create(controller);
}

}  // namespace BrevaneQZ
