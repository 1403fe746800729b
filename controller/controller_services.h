#pragma once
// What the controller calls in the parts of the plug-in around it. Each service is reached
// through a pointer that may be null: a controller without it skips the call, as it skips a host
// feature that is missing. The clocks are here so that time can be driven from outside.

#include "editor/ui_size.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Steinberg {
class IPlugView;
}

namespace BrevaneQZ {

class BrevaneQZController;
class Bindings;
struct CodecProbeResult;
struct UpdateCheckConfig;

// The process-wide editor sizes: one entry per controller, made from the size file.
class EditorSizeRegistry {
public:
    // Makes the controller's entry from the size file unless it has one.
    virtual void loadUiSize(const BrevaneQZController* owner) = 0;
    // The entry's size; without an entry, the size file's.
    virtual UiSize uiSizeFor(const BrevaneQZController* owner) = 0;
    // Replaces the entry's size, sanitised; dropped without an entry.
    virtual void storeUiSize(const BrevaneQZController* owner, const UiSize& size) = 0;
    virtual void eraseUiSize(const BrevaneQZController* owner) = 0;

protected:
    ~EditorSizeRegistry() = default;
};

// The process-wide update checker; only the first configuration of the process counts.
class UpdateCheckService {
public:
    virtual void initialize(const UpdateCheckConfig& config) = 0;

protected:
    ~UpdateCheckService() = default;
};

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
    std::function<std::chrono::steady_clock::time_point()> steadyNow = std::chrono::steady_clock::now;
    std::function<std::chrono::system_clock::time_point()> wallNow = std::chrono::system_clock::now;
};

}  // namespace BrevaneQZ
