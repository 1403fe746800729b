#pragma once
// The plug-in's editor: the web page view with the window's size and scale policy. The view works
// in logical pixels (860..3840 x 560..2400), which a scale turns into the host's pixels; the same
// scale is the page's zoom. Auto mode takes the monitor's DPI or the host's scale, lowered until
// the window fits the work area; fixed mode takes the scale the user chose. Only the host's UI
// thread enters the view.

#include "controller/controller_services.h"
#include "uisize/ui_layout.h"
#include "uisize/ui_size.h"
#include "editor/webview/webview_plugin_view.h"

#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <string>
#include <vector>

namespace BrevaneQZ {

class BrevaneQZController;

// What "getUiSize" reports of an open editor.
struct UiSizeInfo {
    UiSize size;                // currentUiSize
    double appliedScale = 1.0;  // the scale in effect
    double autoScale = 1.0;     // the DPI or host scale auto mode starts from
    double fitScale = 2.0;      // the largest scale, in hundredths, at which the smallest editor fits
    int32_t width = 0, height = 0;        // the present logical size
    int32_t maxWidth = 0, maxHeight = 0;  // the largest logical size at the applied scale
};

// The editor for a controller, sized from its entry in the size registry and the monitor under
// the pointer; the caller owns the one reference returned.
Steinberg::IPlugView* createQzEditorView(BrevaneQZController* controller, const std::string& title,
                                         const std::vector<Bindings*>& bindings);

// The controller's way to make the editor.
class QzEditorViews final : public EditorViewFactory {
public:
    Steinberg::IPlugView* createEditorView(BrevaneQZController& controller, const std::string& title,
                                           const std::vector<Bindings*>& bindings) override;
};

class QzEditorView : public WebviewPluginView, public Steinberg::IPlugViewContentScaleSupport {
public:
    // size is sanitised; dpiScale is the monitor's DPI / 96; the work area is 0 x 0 when unknown.
    // pagePath is for tests: empty is the bundle's page.
    QzEditorView(BrevaneQZController* controller, std::string title, std::vector<Bindings*> bindings,
                 const UiSize& size, double dpiScale, int32_t workAreaWidth, int32_t workAreaHeight,
                 std::string pagePath = {});
    ~QzEditorView() override;

    void attachedToParent() override;
    void removedFromParent() override;

    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultTrue; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // The page's size requests: each lays the window out and answers whether the host took the
    // new size; a refused size leaves the request as it was.
    void refreshWorkArea();
    bool setAutoScale();
    bool setFixedScale(double scale);
    bool setLogicalSize(int32_t width, int32_t height);
    UiSizeInfo uiSizeInfo() const;

    UiLayout computeLayout() const;
    bool applyLayout(const UiLayout& layout);
    // The request, with the applied scale as its scale in auto mode.
    UiSize currentUiSize() const;
    void saveUiSize();

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    REFCOUNT_METHODS(WebviewPluginView)

private:
    // Lays out the wanted request; keeps it when the host takes the size, else restores the old.
    bool request(const UiSize& wanted);

    const BrevaneQZController* owner;  // the registry's key; not owned
    UiSize uiSize;
    double dpiScale = 1.0;
    bool hostScaleGiven = false;
    int32_t workAreaWidth = 0, workAreaHeight = 0;
    double appliedScale = 1.0;
    int32_t logicalWidth = 1040, logicalHeight = 640;
    // A resize asked of the host may call back into the view before it returns.
    bool inResize = false;
    bool sizeEventSeen = false;
    bool relayoutPending = false;
    double pendingScale = 1.0;
};

}  // namespace BrevaneQZ
