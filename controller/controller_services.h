#pragma once
// What the controller calls in the parts of the plug-in around it. Each service is reached
// through a pointer that may be null: a controller without it skips the call, as it skips a host
// feature that is missing. The parts below the controller declare what they offer (the editor
// size registry, the update checker) and the controller adapts the codec probe; the editor above
// it implements the views and the page's binding objects. The clocks are here so that time can be
// driven from outside.

#include "uisize/ui_size_registry.h"
#include "update/update_check_config.h"

#include "pluginterfaces/vst/vsttypes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Steinberg {
class IPlugView;
}

namespace BrevaneQZ {

class BrevaneQZController;
class Bindings;
struct CodecProbeResult;

// The process-wide codec capability probe and its cached result.
class CodecProbe {
public:
    // Copies the cached result and returns true once a probe has finished; never starts one.
    virtual bool codecProbeResult(CodecProbeResult& out) = 0;
    // The body of the controller's probe thread: probes unless a result is cached.
    virtual void codecProbeThread() = 0;

protected:
    ~CodecProbe() = default;
};

// The binding objects of one controller, which owns this record for its whole life: every editor
// view it creates borrows them.
class EditorBindings {
public:
    virtual ~EditorBindings() = default;
    // In the order the page binds them.
    virtual std::vector<Bindings*> list() const = 0;
    // The kit's parameter functions let go of their pages: no change is pushed any more.
    virtual void detach() = 0;
    // A parameter's value changed; the pages that follow it are told.
    virtual void parameterChanged(Steinberg::Vst::ParamID id) = 0;
};

// Makes a controller's binding objects; null when they cannot be made.
class EditorBindingsFactory {
public:
    virtual std::unique_ptr<EditorBindings> createEditorBindings(BrevaneQZController& controller) = 0;

protected:
    ~EditorBindingsFactory() = default;
};

// Makes the editor's view for a controller, showing the page with the given script functions
// (borrowed, bound in order); the caller owns the one reference returned. Null when the view
// cannot be made.
class EditorViewFactory {
public:
    virtual Steinberg::IPlugView* createEditorView(BrevaneQZController& controller, const std::string& title,
                                                   const std::vector<Bindings*>& bindings) = 0;

protected:
    ~EditorViewFactory() = default;
};

struct ControllerServices {
    EditorSizeRegistry* editorSizes = nullptr;
    UpdateCheckService* updateChecker = nullptr;
    CodecProbe* codecProbe = nullptr;
    EditorViewFactory* editorViews = nullptr;
    // Without it an editor view shows the page with no functions of ours.
    EditorBindingsFactory* editorBindings = nullptr;
    std::function<std::chrono::steady_clock::time_point()> steadyNow = std::chrono::steady_clock::now;
    std::function<std::chrono::system_clock::time_point()> wallNow = std::chrono::system_clock::now;
};

}  // namespace BrevaneQZ
