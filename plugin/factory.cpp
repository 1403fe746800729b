// The library's plug-in factory: the processor class first, then the edit controller. The one
// place that puts the parts together: the editor's views and binding objects reach the controller
// from here.

#include "controller/controller.h"
#if BREVANEQZ_EDITOR_VIEW
#include "editor/bindings/editor_bindings.h"
#include "editor/qz_editor_view.h"
#endif
#include "engine/plugin_ids.h"
#include "processor/processor.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/main/pluginfactory.h"

namespace BrevaneQZ {

Steinberg::FUnknown* createProcessorInstance(void* context) {
    return BrevaneQZProcessor::createInstance(context);
}

Steinberg::FUnknown* createControllerInstance(void* context) {
#if BREVANEQZ_EDITOR_VIEW
    // Only a bundle with the platform's browser offers the host an editor.
    static QzEditorViews editorViews;
    static QzEditorBindingsFactory editorBindings;
    ControllerServices services = BrevaneQZController::systemServices();
    services.editorViews = &editorViews;
    services.editorBindings = &editorBindings;
    return BrevaneQZController::create(std::move(services));
#else
    return BrevaneQZController::createInstance(context);
#endif
}

}  // namespace BrevaneQZ

#define BQZ_UID(id) INLINE_UID(id[0], id[1], id[2], id[3])

BEGIN_FACTORY(BrevaneQZ::kVendorName, BrevaneQZ::kVendorUrl, BrevaneQZ::kVendorEmail, PFactoryInfo::kUnicode)

    DEF_CLASS2(BQZ_UID(BrevaneQZ::kProcessorClassId), PClassInfo::kManyInstances, kVstAudioEffectClass,
               BrevaneQZ::kPluginName, Vst::kDistributable, BrevaneQZ::kPluginSubCategories,
               BrevaneQZ::kPluginVersion, kVstVersionString, BrevaneQZ::createProcessorInstance)

    DEF_CLASS2(BQZ_UID(BrevaneQZ::kControllerClassId), PClassInfo::kManyInstances, kVstComponentControllerClass,
               BrevaneQZ::kControllerName, 0, "", BrevaneQZ::kPluginVersion, kVstVersionString,
               BrevaneQZ::createControllerInstance)

END_FACTORY
