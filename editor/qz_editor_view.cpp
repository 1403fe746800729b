#include "qz_editor_view.h"

#include "controller/controller.h"
#include "uisize/ui_size_registry.h"
#include "platform/display.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace BrevaneQZ {

using namespace Steinberg;

namespace {

constexpr double kEpsilon = 1e-9;
constexpr double kDefaultDpi = 96.0;

double dpiToScale(double dpi) { return dpi > 0.0 ? sanitizeUiScale(dpi * (1.0 / kDefaultDpi)) : 1.0; }

// round(x) (halves away from zero) within [low, high], clamped as a double so that no huge or
// non-finite value reaches the integer conversion.
int32_t roundWithin(double x, int32_t low, int32_t high) {
    if (std::isnan(x)) return low;
    return static_cast<int32_t>(std::clamp(std::round(x), double(low), double(high)));
}

// A side of a host's rectangle as int32, computed wide: a rectangle may span more than int32
// holds. False when it does.
bool spanOf(int32 low, int32 high, int32& out) {
    const int64 span = int64{high} - low;
    if (span < std::numeric_limits<int32>::min() || span > std::numeric_limits<int32>::max()) return false;
    out = static_cast<int32>(span);
    return true;
}

bool samePixels(const UiLayout& layout, const ViewRect& rect) {
    return layout.pixelWidth == rect.getWidth() && layout.pixelHeight == rect.getHeight();
}

}  // namespace

IPlugView* createQzEditorView(BrevaneQZController* controller, const std::string& title,
                              const std::vector<Bindings*>& bindings) {
    if (!controller) return nullptr;
    const Platform::DisplayInfo display = Platform::displayUnderPointer();
    const double scale = display.found ? dpiToScale(display.dpi) : 1.0;
    const int32_t width = display.found ? display.workAreaWidth : 0;
    const int32_t height = display.found ? display.workAreaHeight : 0;
    const UiSize size = uiSizeRegistry().uiSizeFor(controller);
    try {
        return new QzEditorView(controller, title, bindings, size, scale, width, height);
    } catch (...) {
        return nullptr;
    }
}

IPlugView* QzEditorViews::createEditorView(BrevaneQZController& controller, const std::string& title,
                                           const std::vector<Bindings*>& bindings) {
    return createQzEditorView(&controller, title, bindings);
}

QzEditorView::QzEditorView(BrevaneQZController* controller, std::string title, std::vector<Bindings*> bindings,
                           const UiSize& size, double dpiScale, int32_t workAreaWidth, int32_t workAreaHeight,
                           std::string pagePath)
    : WebviewPluginView(controller, std::move(title), std::move(bindings), nullptr, std::move(pagePath)),
      owner(controller),
      uiSize(sanitizeUiSize(size)),
      dpiScale(sanitizeUiScale(dpiScale)),
      workAreaWidth(workAreaWidth),
      workAreaHeight(workAreaHeight) {
    const UiLayout layout = computeLayout();
    rect = ViewRect(0, 0, layout.pixelWidth, layout.pixelHeight);
    appliedScale = layout.scale;
    logicalWidth = layout.width;
    logicalHeight = layout.height;
    applyBrowserScale(layout.scale);
}

QzEditorView::~QzEditorView() { uiSizeRegistry().detachView(owner, this); }

tresult PLUGIN_API QzEditorView::queryInterface(const TUID iid, void** obj) {
    QUERY_INTERFACE(iid, obj, IPlugViewContentScaleSupport::iid, IPlugViewContentScaleSupport)
    return WebviewPluginView::queryInterface(iid, obj);
}

UiLayout QzEditorView::computeLayout() const {
    const bool autoMode = uiSize.mode != kUiModeFixed;
    const double scale = autoMode ? sanitizeUiScale(dpiScale) : sanitizeFixedUiScale(uiSize.scale);
    return computeUiLayout(uiSize.width, uiSize.height, scale, availablePixels(workAreaWidth),
                           availablePixels(workAreaHeight), autoMode);
}

bool QzEditorView::applyLayout(const UiLayout& layout) {
    // The host may call back into the view from inside resizeView: such a request is served once,
    // after the resize.
    if (inResize) {
        relayoutPending = true;
        return true;
    }
    if (plugFrame && !samePixels(layout, rect)) {
        inResize = true;
        sizeEventSeen = false;
        pendingScale = layout.scale;
        ViewRect wanted(0, 0, layout.pixelWidth, layout.pixelHeight);
        const bool accepted = plugFrame->resizeView(this, &wanted) == kResultOk;
        // Some hosts take the size without telling the view.
        if (accepted && !sizeEventSeen) onSize(&wanted);
        inResize = false;
        if (relayoutPending) {
            relayoutPending = false;
            const UiLayout again = computeLayout();
            if (!samePixels(again, rect) || std::abs(again.scale - appliedScale) > kEpsilon) applyLayout(again);
        }
        return accepted;
    }
    // Without a frame to ask, the window is the view's to size.
    const bool resized = !samePixels(layout, rect);
    rect = ViewRect(0, 0, layout.pixelWidth, layout.pixelHeight);
    appliedScale = layout.scale;
    applyBrowserScale(layout.scale);
    if (resized && systemWindow) resizeBrowser(layout.pixelWidth, layout.pixelHeight);
    logicalWidth = layout.width;
    logicalHeight = layout.height;
    saveUiSize();
    return true;
}

tresult PLUGIN_API QzEditorView::onSize(ViewRect* newSize) {
    int32 width = 0, height = 0;
    if (!newSize || !spanOf(newSize->left, newSize->right, width) || !spanOf(newSize->top, newSize->bottom, height))
        return kInvalidArgument;
    const bool changed = width != rect.getWidth() || height != rect.getHeight();
    const double scale = inResize ? pendingScale : appliedScale;
    if (inResize) sizeEventSeen = true;
    // A smaller zoom goes first and a larger one after the window changed, so that the page never
    // lays out wider than its window.
    if (!(scale >= appliedScale)) {
        appliedScale = scale;
        applyBrowserScale(scale);
    }
    if (systemWindow) resizeBrowser(width, height);
    if (scale > appliedScale) {
        appliedScale = scale;
        applyBrowserScale(scale);
    }
    const tresult result = CPluginView::onSize(newSize);
    if (width > 0 && height > 0) {
        logicalWidth = roundWithin(width / appliedScale, kMinUiWidth, kMaxUiWidth);
        logicalHeight = roundWithin(height / appliedScale, kMinUiHeight, kMaxUiHeight);
        // Outside a resize of ours, the user dragged the window.
        if (!inResize && changed) {
            uiSize.width = logicalWidth;
            uiSize.height = logicalHeight;
        }
    }
    saveUiSize();
    return result;
}

tresult PLUGIN_API QzEditorView::checkSizeConstraint(ViewRect* wanted) {
    if (!wanted) return kInvalidArgument;
    const double scale = inResize ? pendingScale : appliedScale;
    const int64 minWidth = static_cast<int64>(std::ceil(kMinUiWidth * scale - kEpsilon));
    const int64 minHeight = static_cast<int64>(std::ceil(kMinUiHeight * scale - kEpsilon));
    const int64 maxWidth = floorAtMost(kMaxUiWidth * scale + kEpsilon, kMaxUiWidth);
    const int64 maxHeight = floorAtMost(kMaxUiHeight * scale + kEpsilon, kMaxUiHeight);
    const int64 width = std::clamp(int64{wanted->right} - wanted->left, minWidth, std::max(minWidth, maxWidth));
    const int64 height = std::clamp(int64{wanted->bottom} - wanted->top, minHeight, std::max(minHeight, maxHeight));
    constexpr int64 kMaxEdge = std::numeric_limits<int32>::max();
    wanted->right = static_cast<int32>(std::min(wanted->left + width, kMaxEdge));
    wanted->bottom = static_cast<int32>(std::min(wanted->top + height, kMaxEdge));
    return kResultTrue;
}

tresult PLUGIN_API QzEditorView::setContentScaleFactor(ScaleFactor factor) {
    if (!(factor > 0.0f)) return kResultFalse;
    // From now on the host's scale, not the window's DPI, drives auto mode.
    hostScaleGiven = true;
    dpiScale = sanitizeUiScale(factor);
    refreshWorkArea();
    if (uiSize.mode != kUiModeFixed) applyLayout(computeLayout());
    return kResultTrue;
}

void QzEditorView::attachedToParent() {
    applyBrowserScale(appliedScale);
    WebviewPluginView::attachedToParent();
    uiSizeRegistry().attachView(owner, this);
    if (systemWindow) {
        const Platform::DisplayInfo display = Platform::displayOfWindow(systemWindow);
        if (!hostScaleGiven && display.found && display.dpi > 0.0) dpiScale = dpiToScale(display.dpi);
        if (display.found && display.workAreaWidth > 0 && display.workAreaHeight > 0) {
            workAreaWidth = display.workAreaWidth;
            workAreaHeight = display.workAreaHeight;
        }
    }
    applyLayout(computeLayout());
}

void QzEditorView::removedFromParent() {
    uiSizeRegistry().detachView(owner, this);
    const UiSize size = currentUiSize();
    uiSizeRegistry().storeUiSize(owner, size);
    writeUiSizeFile(size);
    WebviewPluginView::removedFromParent();
}

void QzEditorView::refreshWorkArea() {
    if (!systemWindow) return;
    // A failed query keeps what was known.
    const Platform::DisplayInfo display = Platform::displayOfWindow(systemWindow);
    if (!display.found || display.workAreaWidth <= 0 || display.workAreaHeight <= 0) return;
    workAreaWidth = display.workAreaWidth;
    workAreaHeight = display.workAreaHeight;
}

UiSize QzEditorView::currentUiSize() const {
    UiSize size = uiSize;
    if (size.mode != kUiModeFixed) size.scale = appliedScale;
    return size;
}

void QzEditorView::saveUiSize() { uiSizeRegistry().storeUiSize(owner, currentUiSize()); }

bool QzEditorView::request(const UiSize& wanted) {
    refreshWorkArea();
    const UiSize previous = uiSize;
    uiSize = wanted;
    if (applyLayout(computeLayout())) {
        saveUiSize();
        return true;
    }
    uiSize = previous;
    return false;
}

bool QzEditorView::setAutoScale() {
    UiSize wanted = uiSize;
    wanted.mode = kUiModeAuto;
    return request(wanted);
}

bool QzEditorView::setFixedScale(double scale) {
    UiSize wanted = uiSize;
    wanted.mode = kUiModeFixed;
    wanted.scale = sanitizeFixedUiScale(scale);
    return request(wanted);
}

bool QzEditorView::setLogicalSize(int32_t width, int32_t height) {
    UiSize wanted = uiSize;
    wanted.width = std::clamp(width, kMinUiWidth, kMaxUiWidth);
    wanted.height = std::clamp(height, kMinUiHeight, kMaxUiHeight);
    return request(wanted);
}

UiSizeInfo QzEditorView::uiSizeInfo() const {
    UiSizeInfo info;
    info.size = currentUiSize();
    info.appliedScale = appliedScale;
    info.autoScale = dpiScale;
    info.width = logicalWidth;
    info.height = logicalHeight;
    const int32_t availableWidth = availablePixels(workAreaWidth), availableHeight = availablePixels(workAreaHeight);
    const int32_t aw = availableWidth > 0 ? std::min(availableWidth, kMaxUiWidth) : kMaxUiWidth;
    const int32_t ah = availableHeight > 0 ? std::min(availableHeight, kMaxUiHeight) : kMaxUiHeight;
    info.fitScale = std::floor(std::min(aw * (1.0 / kMinUiWidth), ah * (1.0 / kMinUiHeight)) * 100.0 + kEpsilon) * 0.01;
    info.maxWidth = floorAtMost(kMaxUiWidth / appliedScale + kEpsilon, kMaxUiWidth);
    info.maxHeight = floorAtMost(kMaxUiHeight / appliedScale + kEpsilon, kMaxUiHeight);
    return info;
}

}  // namespace BrevaneQZ
