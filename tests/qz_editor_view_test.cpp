// The editor view's size and scale: construction from the stored size and the monitor, the size
// constraint, the resize protocol with hosts that accept, refuse or call back from inside
// resizeView, the host's scale, a user's drag, attaching and removing.

#include "editor_fixture.h"

#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <cmath>
#include <limits>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;

using QzEditorViewTest = EditorTest;

// With the origin at zero, right and bottom are the width and height themselves.
ViewRect pixels(int32 width, int32 height) { return ViewRect(0, 0, width, height); }

// The DPI divided by 96 gives the scale, and a missing monitor or DPI gives 1.0. Without a work
// area nothing limits the size, so 192 DPI doubles 1040 x 640 to 2080 x 1280.
TEST_F(QzEditorViewTest, CreationTakesTheMonitorUnderThePointerAndTheStoredSize) {
    struct Case {
        const char* name;
        Platform::DisplayInfo display;
        int32 width, height;
    };
    // In the first case the height decides: 728 - 120 = 608 usable pixels over the minimum height
    // of 560 is 1.0857, cut to 1.08. At that scale 562 logical rows fit, which gives 607 pixels,
    // and the width is 1040 x 1.08 = 1123.
    const Case cases[] = {
        // 144 DPI on 1366 x 728: scale 1.5 lowered to 1.08.
        {"small monitor at 144 DPI", {true, 144.0, 1366, 728}, 1123, 607},
        {"no monitor", {false, 144.0, 1366, 728}, 1040, 640},
        {"no DPI read", {true, 0.0, 1920, 1080}, 1040, 640},
        {"no work area read", {true, 192.0, 0, 0}, 2080, 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeDisplay().pointer = c.display;
        IPtr<IPlugView> view = owned(createQzEditorView(controller.get(), "BrevaneQZ", {}));
        ASSERT_TRUE(view);
        EXPECT_TRUE(sizeOf(*view) == pixels(c.width, c.height));
    }
    // Nothing is stored by creating a view.
    EXPECT_EQ(stored(), UiSize{});
}

// Values out of range are corrected, not refused: the unknown mode 7 becomes auto, where the
// monitor's 1.5 replaces the given scale of 9.0, the width 100 rises to 860 and the height 99999
// falls to 2400.
TEST_F(QzEditorViewTest, TheGivenSizeIsSanitisedAndNotSaved) {
    // Stored before the view is made, and different from what the view is given, so that any write
    // during construction would be noticed.
    uiSizeRegistry().storeUiSize(controller.get(), {kUiModeFixed, 1.25, 1100, 700});
    auto view = makeView({7, 9.0, 100, 99999}, 1.5);
    const UiSize current = view->currentUiSize();
    EXPECT_EQ(current.mode, kUiModeAuto);
    EXPECT_DOUBLE_EQ(current.scale, 1.5);
    EXPECT_EQ(current.width, 860);
    EXPECT_EQ(current.height, 2400);
    // 2400 x 1.5 is beyond the pixel maximum: the logical height follows 2400 / 1.5.
    EXPECT_TRUE(sizeOf(*view) == pixels(1290, 2400));
    EXPECT_EQ(stored(), (UiSize{kUiModeFixed, 1.25, 1100, 700}));

    // In fixed mode the given scale is used, but limited to 2.0, whatever the monitor says.
    auto fixed = makeView({kUiModeFixed, 3.0, 1040, 640}, 1.0);
    EXPECT_DOUBLE_EQ(fixed->currentUiSize().scale, 2.0);
    EXPECT_TRUE(sizeOf(*fixed) == pixels(2080, 1280));
}

// Two limits work together: the logical size stays within 860 x 560 and 3840 x 2400 times the
// scale, and the pixels never exceed 3840 x 2400.
TEST_F(QzEditorViewTest, SizeConstraintKeepsTheLogicalLimitsAtTheAppliedScale) {
    struct Case {
        double scale;
        ViewRect in, out;
    };
    // At 1.5 the minimum is 860 x 1.5 = 1290 by 840, and the maximum is the pixel limit of 3840 x
    // 2400. At 0.75 the logical limit is reached first, at 3840 x 0.75 = 2880 by 1800. A size
    // already within the limits must come back unchanged, or a host that asks repeatedly would see
    // the window creep.
    const Case cases[] = {
        {1.5, pixels(100, 100), pixels(1290, 840)},
        {1.5, pixels(9000, 9000), pixels(3840, 2400)},
        {1.5, pixels(1500, 1000), pixels(1500, 1000)},
        {1.5, pixels(1289, 839), pixels(1290, 840)},
        {1.5, pixels(1290, 840), pixels(1290, 840)},
        {0.75, pixels(100, 100), pixels(645, 420)},
        {0.75, pixels(2881, 1801), pixels(2880, 1800)},
        {0.75, pixels(2880, 1800), pixels(2880, 1800)},
        // 860 x 1.1 comes out as 946.0000000000001: the offset keeps the minimum at 946.
        {1.1, pixels(900, 600), pixels(946, 616)},
        {0.9, pixels(4000, 4000), pixels(3456, 2160)},
        {4.0, pixels(100, 100), pixels(3440, 2240)},
        // Left and top stay; right and bottom follow the clamped size.
        {1.0, ViewRect(10, 20, 30, 40), ViewRect(10, 20, 870, 580)},
        {1.0, ViewRect(0, 0, -50, -50), pixels(860, 560)},
        // A rectangle whose width does not fit in 32 bits.
        {1.0, ViewRect(std::numeric_limits<int32>::min(), 0, std::numeric_limits<int32>::max(), 600),
         ViewRect(std::numeric_limits<int32>::min(), 0, std::numeric_limits<int32>::min() + 3840, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " (" << c.in.left << "," << c.in.top << "," << c.in.right << ","
                                        << c.in.bottom << ")");
        auto view = makeView({}, c.scale);
        // The expected rectangles hold only if the view applies exactly this scale, so the case
        // stops here if it was limited.
        ASSERT_DOUBLE_EQ(view->uiSizeInfo().appliedScale, c.scale);
        ViewRect rect = c.in;
        // The rectangle is corrected in place and the answer is kResultTrue even when it was
        // changed.
        EXPECT_EQ(view->checkSizeConstraint(&rect), kResultTrue);
        EXPECT_TRUE(rect == c.out) << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
    }
    auto view = makeView();
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
    EXPECT_EQ(view->canResize(), kResultTrue);
}

// The fake frame accepts and calls onSize from inside resizeView unless a test says otherwise. The
// stored size stays logical, 1040 x 640, while the window goes to 1300 x 800.
TEST_F(QzEditorViewTest, AnAcceptedResizeMovesWindowBrowserAndStoredSize) {
    auto view = makeView();
    attach(*view);
    FakeBrowser* browser = fakeBrowserBackend().browser;
    ASSERT_TRUE(browser);
    // Attaching makes browser calls of its own; they are dropped so that the lists below show the
    // resize alone.
    browser->calls.clear();

    EXPECT_TRUE(view->setFixedScale(1.25));
    ASSERT_EQ(frame.requests.size(), 1u);
    EXPECT_TRUE(frame.requests[0] == pixels(1300, 800));
    EXPECT_TRUE(sizeOf(*view) == pixels(1300, 800));
    // A larger zoom reaches the page after its window grew.
    EXPECT_EQ(browser->calls, (std::vector<std::string>{"resize 1300x800", "scale 1.250000"}));
    EXPECT_EQ(stored(), (UiSize{kUiModeFixed, 1.25, 1040, 640}));

    // Back down: the smaller zoom goes first.
    browser->calls.clear();
    EXPECT_TRUE(view->setFixedScale(1.0));
    EXPECT_EQ(browser->calls, (std::vector<std::string>{"scale 1.000000", "resize 1040x640"}));
}

// The frame accepts but never calls onSize, so the view has to apply the new size itself. The
// browser is resized exactly once, and the scale is not sent because it did not change.
TEST_F(QzEditorViewTest, AHostThatAcceptsWithoutTellingTheViewGetsOneOnSize) {
    frame.callsOnSize = false;
    auto view = makeView();
    attach(*view);
    FakeBrowser* browser = fakeBrowserBackend().browser;
    browser->calls.clear();
    EXPECT_TRUE(view->setLogicalSize(1200, 800));
    EXPECT_TRUE(sizeOf(*view) == pixels(1200, 800));
    EXPECT_EQ(browser->calls, (std::vector<std::string>{"resize 1200x800"}));
    EXPECT_EQ(stored(), (UiSize{kUiModeAuto, 1.0, 1200, 800}));
}

TEST_F(QzEditorViewTest, WithoutAFrameTheViewSizesItsBrowserItself) {
    auto view = makeView();
    // Attached directly, with no frame set, so there is no host to ask and the new size is applied
    // at once.
    ASSERT_EQ(view->attached(kParentWindow, kWindowType), kResultOk);
    FakeBrowser* browser = fakeBrowserBackend().browser;
    browser->calls.clear();
    EXPECT_TRUE(view->setLogicalSize(1200, 800));
    EXPECT_TRUE(sizeOf(*view) == pixels(1200, 800));
    EXPECT_EQ(browser->calls, (std::vector<std::string>{"scale 1.000000", "resize 1200x800"}));
}

// Each refusal must take back everything the request changed: mode, scale and logical size.
// Otherwise the view would report and store a size its window never had.
TEST_F(QzEditorViewTest, ARefusedResizeRestoresTheRequest) {
    fakeDisplay().window = {true, 192.0, 0, 0};
    auto view = makeView({kUiModeFixed, 1.0, 1040, 640});
    attach(*view);
    frame.accept = false;
    frame.requests.clear();
    EXPECT_FALSE(view->setFixedScale(1.5));
    EXPECT_FALSE(view->setLogicalSize(1200, 700));
    // Auto mode would take the window's 192 DPI.
    EXPECT_FALSE(view->setAutoScale());
    // Each of the three changes asked the frame once, with no second attempt after the refusal.
    EXPECT_EQ(frame.requests.size(), 3u);
    EXPECT_TRUE(sizeOf(*view) == pixels(1040, 640));
    EXPECT_DOUBLE_EQ(view->uiSizeInfo().appliedScale, 1.0);
    EXPECT_EQ(view->currentUiSize(), (UiSize{kUiModeFixed, 1.0, 1040, 640}));
    EXPECT_EQ(stored(), (UiSize{kUiModeFixed, 1.0, 1040, 640}));
}

// A host may change the scale while it is still handling resizeView. The view notes the new scale,
// finishes the running resize at the old one, and then makes a second request: 1200 x 700 first,
// then 1800 x 1050 at 1.5.
TEST_F(QzEditorViewTest, AScaleChangeFromInsideResizeViewIsServedOnceAfterIt) {
    auto view = makeView();
    attach(*view);
    frame.requests.clear();
    int callbacks = 0;
    frame.during = [&](IPlugView& v, ViewRect&) {
        // Only the first callback changes the scale; the second request calls in here too and must
        // pass without starting another.
        if (callbacks++ > 0) return;
        FUnknownPtr<IPlugViewContentScaleSupport> scale(&v);
        ASSERT_TRUE(scale);
        EXPECT_EQ(scale->setContentScaleFactor(1.5f), kResultTrue);
        // During the resize the constraint follows the scale being applied.
        ViewRect small = pixels(10, 10);
        v.checkSizeConstraint(&small);
        // 860 x 560 is the minimum at 1.0. With the new 1.5 it would be 1290 x 840, and the host
        // would get limits that do not match the size it is applying.
        EXPECT_TRUE(small == pixels(860, 560));
    };
    EXPECT_TRUE(view->setLogicalSize(1200, 700));
    ASSERT_EQ(frame.requests.size(), 2u);
    EXPECT_TRUE(frame.requests[0] == pixels(1200, 700));
    EXPECT_TRUE(frame.requests[1] == pixels(1800, 1050));
    EXPECT_TRUE(sizeOf(*view) == pixels(1800, 1050));
    EXPECT_DOUBLE_EQ(view->uiSizeInfo().appliedScale, 1.5);
    EXPECT_EQ(stored(), (UiSize{kUiModeAuto, 1.5, 1200, 700}));
}

// The host may check the constraint before it has accepted the size. The limits must then already
// be those of the new scale, 860 x 2 = 1720 by 1120, or the requested size would be judged by the
// old ones.
TEST_F(QzEditorViewTest, TheConstraintDuringAResizeFollowsThePendingScale) {
    auto view = makeView({kUiModeFixed, 1.0, 1040, 640});
    attach(*view);
    ViewRect seen;
    frame.during = [&](IPlugView& v, ViewRect&) {
        seen = pixels(10, 10);
        v.checkSizeConstraint(&seen);
    };
    EXPECT_TRUE(view->setFixedScale(2.0));
    EXPECT_TRUE(seen == pixels(1720, 1120));
}

TEST_F(QzEditorViewTest, HostScale) {
    auto view = makeView({kUiModeFixed, 1.25, 1040, 640}, 1.0);
    attach(*view);
    frame.requests.clear();
    FUnknownPtr<IPlugViewContentScaleSupport> scale(static_cast<IPlugView*>(view.get()));
    ASSERT_TRUE(scale);
    // Zero, negative and NaN factors are refused and leave the known auto scale as it was.
    for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(scale->setContentScaleFactor(bad), kResultFalse) << bad;
    EXPECT_DOUBLE_EQ(view->uiSizeInfo().autoScale, 1.0);

    // Fixed mode: the auto scale changes, the window does not.
    EXPECT_EQ(scale->setContentScaleFactor(2.0f), kResultTrue);
    EXPECT_DOUBLE_EQ(view->uiSizeInfo().autoScale, 2.0);
    EXPECT_TRUE(frame.requests.empty());
    EXPECT_TRUE(sizeOf(*view) == pixels(1300, 800));

    // Auto mode follows it, and a huge factor is no scale at all.
    EXPECT_TRUE(view->setAutoScale());
    EXPECT_TRUE(sizeOf(*view) == pixels(2080, 1280));
    // Unlike the refused values, infinity is accepted, but it sets the scale back to 1.0, so the
    // window returns to 1040 x 640.
    EXPECT_EQ(scale->setContentScaleFactor(std::numeric_limits<float>::infinity()), kResultTrue);
    EXPECT_TRUE(sizeOf(*view) == pixels(1040, 640));
}

// The dragged pixels are divided by the applied scale to get the request: 1500 / 1.25 = 1200 and
// 1000 / 1.25 = 800. The scale and mode stay as they are.
TEST_F(QzEditorViewTest, AUserDragBecomesTheRequestedSize) {
    auto view = makeView({kUiModeFixed, 1.25, 1040, 640});
    attach(*view);
    ViewRect dragged = pixels(1500, 1000);
    EXPECT_EQ(view->onSize(&dragged), kResultTrue);
    EXPECT_EQ(view->uiSizeInfo().width, 1200);
    EXPECT_EQ(view->uiSizeInfo().height, 800);
    EXPECT_EQ(stored(), (UiSize{kUiModeFixed, 1.25, 1200, 800}));

    // A drag of the same size or to nothing changes no request.
    ViewRect same = pixels(1500, 1000);
    view->onSize(&same);
    ViewRect empty = pixels(0, 0);
    view->onSize(&empty);
    EXPECT_EQ(stored(), (UiSize{kUiModeFixed, 1.25, 1200, 800}));
    // A size beyond any int32 logical size is clamped, never converted out of range.
    ViewRect huge = pixels(std::numeric_limits<int32>::max(), std::numeric_limits<int32>::max());
    view->onSize(&huge);
    EXPECT_EQ(stored(), (UiSize{kUiModeFixed, 1.25, 3840, 2400}));
    // A rectangle wider than 32 bits is no size at all.
    ViewRect impossible(std::numeric_limits<int32>::min(), 0, std::numeric_limits<int32>::max(), 600);
    EXPECT_EQ(view->onSize(&impossible), kInvalidArgument);
    // The view keeps the last rectangle the host gave it, even one beyond the limits, since that
    // is the window's real size; only the request is clamped. The impossible rectangle left no
    // trace.
    EXPECT_TRUE(sizeOf(*view) == huge);
}

// The view starts at scale 1.0 and learns its real monitor only when it gets a parent window. It
// then asks the frame for the size that fits there, worked out as for the small monitor above.
TEST_F(QzEditorViewTest, AttachingTakesTheWindowsMonitorAndRegistersTheView) {
    fakeDisplay().window = {true, 144.0, 1366, 728};
    auto view = makeView();
    attach(*view);
    EXPECT_EQ(fakeDisplay().windowsAsked, (std::vector<void*>{kParentWindow}));
    EXPECT_EQ(uiSizeRegistry().viewFor(controller.get()), view.get());
    EXPECT_DOUBLE_EQ(view->uiSizeInfo().autoScale, 1.5);
    EXPECT_DOUBLE_EQ(view->uiSizeInfo().appliedScale, 1.08);
    EXPECT_TRUE(frame.requests.back() == pixels(1123, 607));
    EXPECT_EQ(fakeBrowserBackend().parent, kParentWindow);

    // Removing must take the view out of the registry and destroy the browser, or a later lookup
    // for this controller would find a view that is no longer shown.
    view->removed();
    EXPECT_EQ(uiSizeRegistry().viewFor(controller.get()), nullptr);
    EXPECT_EQ(fakeBrowserBackend().browser, nullptr);
    // The request keeps its height; the work area only shortened the window.
    EXPECT_EQ(stored(), (UiSize{kUiModeAuto, 1.08, 1040, 640}));
    // The scale is written in percent, 1.08 as 108. The file is opened in binary mode and getline
    // removes only the line feed, so the carriage return of the line ending stays in the text.
    std::ifstream file(profile.dataFolder() / "ui-size.txt", std::ios::binary);
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "auto 108 1040 640\r");
}

// The factor is set before attaching, when the window's DPI is not yet known. 192 DPI would give
// 2.0, so 1.25 afterwards shows that attaching did not replace the host's value.
TEST_F(QzEditorViewTest, TheHostsScaleWinsOverTheWindowsDpi) {
    fakeDisplay().window = {true, 192.0, 0, 0};
    auto view = makeView();
    FUnknownPtr<IPlugViewContentScaleSupport> scale(static_cast<IPlugView*>(view.get()));
    ASSERT_TRUE(scale);
    scale->setContentScaleFactor(1.25f);
    attach(*view);
    EXPECT_DOUBLE_EQ(view->uiSizeInfo().autoScale, 1.25);
    EXPECT_TRUE(sizeOf(*view) == pixels(1300, 800));
}

// The view is made with a work area of 1366 x 728. If the failed query replaced it with zeros, the
// limit would be gone and the scale would go up to 1.5.
TEST_F(QzEditorViewTest, AFailedMonitorQueryKeepsTheKnownWorkArea) {
    fakeDisplay().window = {false, 0.0, 0, 0};
    auto view = makeView({}, 1.5, 1366, 728);
    attach(*view);
    EXPECT_DOUBLE_EQ(view->uiSizeInfo().appliedScale, 1.08);
    EXPECT_DOUBLE_EQ(view->uiSizeInfo().fitScale, 1.08);
}

// Each interface has its own address within the object, so the pointers are compared after a cast
// to that interface. queryInterface adds a reference, which each successful query must release.
// Keys and the wheel answer kResultFalse, which leaves them to the host.
TEST_F(QzEditorViewTest, AnswersTheContentScaleInterfaceAndThePlugView) {
    auto view = makeView();
    void* object = nullptr;
    ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, &object), kResultOk);
    EXPECT_EQ(object, static_cast<IPlugViewContentScaleSupport*>(view.get()));
    static_cast<FUnknown*>(object)->release();
    ASSERT_EQ(view->queryInterface(IPlugView::iid, &object), kResultOk);
    EXPECT_EQ(object, static_cast<IPlugView*>(view.get()));
    static_cast<FUnknown*>(object)->release();
    EXPECT_EQ(view->queryInterface(IPlugFrame::iid, &object), kNoInterface);
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse);
}

TEST_F(QzEditorViewTest, SizeInfoReportsFitAndLimits) {
    struct Case {
        double dpi;
        int32 workWidth, workHeight;
        double applied, fit;
        int32 maxWidth, maxHeight;
    };
    // The fit scale is the work area less 120 pixels over the minimum size, cut to two decimals;
    // with no work area the pixel limit is used, 2400 / 560 = 4.28. At 100 x 100 nothing fits, so
    // fit is 0 and the smallest scale, 0.75, applies. The largest logical size is the pixel limit
    // over the scale, 3840 / 1.08 = 3555, but at most 3840 x 2400. An exact quotient such as 2.05
    // must not fall to 2.04 through rounding.
    for (const Case& c : {Case{1.5, 1366, 728, 1.08, 1.08, 3555, 2222}, Case{1.0, 0, 0, 1.0, 4.28, 3840, 2400},
                          Case{2.0, 0, 0, 2.0, 4.28, 1920, 1200}, Case{1.0, 100, 100, 0.75, 0.0, 3840, 2400},
                          // 1883 - 120 = 1763 = 860 x 2.05 exactly.
                          Case{3.0, 1883, 0, 2.05, 2.05, 1873, 1170}}) {
        SCOPED_TRACE(c.workWidth);
        auto view = makeView({}, c.dpi, c.workWidth, c.workHeight);
        const UiSizeInfo info = view->uiSizeInfo();
        EXPECT_DOUBLE_EQ(info.appliedScale, c.applied);
        EXPECT_DOUBLE_EQ(info.fitScale, c.fit);
        EXPECT_EQ(info.maxWidth, c.maxWidth);
        EXPECT_EQ(info.maxHeight, c.maxHeight);
    }
}

}  // namespace
}  // namespace BrevaneQZ::Testing
