// The kit's plug-in view over a fake browser backend: what it creates the browser with, the order
// in which the binding objects bind, the page or the notice, which messages get an answer, and a
// backend that gives no browser or loses it.

#include "editor_fixture.h"
#include "test_host.h"
#include "webview_harness.h"

#include "editor/webview/webview_plugin_view.h"
#include "platform/file_url.h"

#include <filesystem>
#include <memory>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using Json = nlohmann::json;

// Binds one function named after itself and notes when it was bound.
class NamedBindings final : public Bindings {
public:
    // The list is held by reference, so it has to outlive this object. Two objects given the same
    // list record their common order in it.
    NamedBindings(std::string name, std::vector<std::string>& order) : name(std::move(name)), order(order) {}
    void Bind(Webview* webview) override {
        order.push_back(name);
        // The function captures this object, so the object must live as long as the web view that
        // may call it. Sending the arguments back lets a test see that they arrived unchanged.
        webview->BindScriptFunction(name, [this](Webview*, int64_t, const std::string&, const Json& args) {
            ++calls;
            return Json{{"from", name}, {"args", args}};
        });
    }
    std::string name;
    std::vector<std::string>& order;
    int calls = 0;
};

class WebviewPluginViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake backend is shared by all tests of the program. Without the reset, its counts
        // and switches such as refuse or restartable would carry over from an earlier test.
        fakeBrowserBackend() = {};
        controller = owned(new Vst::EditController);
    }

    IPtr<WebviewPluginView> makeView(std::string pagePath) {
        ViewRect size(0, 0, 900, 600);
        // The order of this list is the order in which the objects must bind.
        return owned(new WebviewPluginView(controller.get(), "BrevaneQZ", {&first, &second}, &size,
                                           std::move(pagePath)));
    }
    // A failed ASSERT leaves only this helper, and the calling test goes on from there.
    void attach(WebviewPluginView& view) { ASSERT_EQ(view.attached(kParentWindow, kWindowType), kResultOk); }
    FakeBrowser& browser() {
        // ASSERT needs a function that returns void, so this can only report the failure before
        // the pointer is used.
        EXPECT_TRUE(fakeBrowserBackend().browser);
        return *fakeBrowserBackend().browser;
    }
    std::string call(const std::string& method) {
        return R"({"id":4,"method":")" + method + R"(","params":[1]})";
    }

    TempPage page;
    IPtr<Vst::EditController> controller;
    // Must stay above the two binding objects: members are built in the order of their
    // declaration, and both take a reference to this list.
    std::vector<std::string> order;
    NamedBindings first{"first", order};
    NamedBindings second{"second", order};
};

TEST_F(WebviewPluginViewTest, ReadyBrowserBindsInListOrderThenLoadsThePage) {
    auto view = makeView(page.path());
    // There is no browser yet, so the view has to remember the scale and hand it over at creation.
    view->applyBrowserScale(1.25);
    attach(*view);
    EXPECT_EQ(fakeBrowserBackend().parent, kParentWindow);
    EXPECT_EQ(fakeBrowserBackend().options.width, 900);
    EXPECT_EQ(fakeBrowserBackend().options.height, 600);
    EXPECT_DOUBLE_EQ(fakeBrowserBackend().options.scale, 1.25);
    // Nothing is bound or loaded before the browser says it is ready.
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(browser().calls.empty());

    fakeBrowserBackend().client->browserReady();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(browser().calls, (std::vector<std::string>{"navigate"}));
    EXPECT_EQ(browser().pageUrl, Platform::fileUrl(page.path()));
    EXPECT_EQ(browser().startupScript, view->webview()->startupScript());
    // The startup script lists the bound functions by name, so binding has to be finished before
    // the page is loaded. Otherwise the page would start without them.
    EXPECT_NE(browser().startupScript.find(R"(["first","second"])"), std::string::npos);

    // A second ready (a backend that reloads) binds nothing again.
    fakeBrowserBackend().client->browserReady();
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(WebviewPluginViewTest, AMissingPageShowsWhereItBelongs) {
    auto view = makeView(page.missing());
    attach(*view);
    fakeBrowserBackend().client->browserReady();
    EXPECT_EQ(browser().calls, (std::vector<std::string>{"notice"}));
    // The notice must name the full path, so that the user can see where the page was expected.
    EXPECT_NE(browser().notice.find(page.missing()), std::string::npos) << browser().notice;
    // The functions are bound all the same.
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(WebviewPluginViewTest, OnlyThePagesOwnDocumentGetsAnswers) {
    auto view = makeView(page.path());
    attach(*view);
    Platform::BrowserClient& client = *fakeBrowserBackend().client;
    client.browserReady();
    const std::string url = view->pageUrl();
    struct Case {
        std::string source;
        bool answered;
    };
    // The source must equal the page's URL, optionally followed by a fragment or a query. A plain
    // prefix test would let the ".evil" case through, and a comparison that ignores case would
    // accept "FILE".
    const Case cases[] = {
        {url, true},
        {url + "#meters", true},
        {url + "?v=2", true},
        {"", false},
        {url + ".evil", false},
        {url.substr(0, url.size() - 1), false},
        {"file:///tmp/other.html", false},
        {"https://example.com/", false},
        {"FILE" + url.substr(4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        browser().scripts.clear();
        client.browserMessage(call("first"), c.source);
        if (c.answered) {
            ASSERT_EQ(browser().scripts.size(), 1u);
            // The request carries the params [1], and {1} builds the same one-element array here.
            // The check thus covers the whole way: message in, function called, reply written into
            // the script.
            EXPECT_EQ(replyOfAnswer(browser().scripts[0]), (Json{{"from", "first"}, {"args", {1}}}));
        } else {
            EXPECT_TRUE(browser().scripts.empty());
        }
    }
    // Three of the sources are answered. The count shows that the refused messages did not even
    // run the function, which the lack of an answer alone would not prove.
    EXPECT_EQ(first.calls, 3);
    // A call to a name without handler gets no answer.
    browser().scripts.clear();
    client.browserMessage(call("nothing"), url);
    EXPECT_TRUE(browser().scripts.empty());
}

TEST_F(WebviewPluginViewTest, WithoutABrowserTheViewStaysEmptyAndWorks) {
    fakeBrowserBackend().refuse = true;
    auto view = makeView(page.path());
    // Attaching still succeeds, so the host sees an ordinary, if empty, editor.
    attach(*view);
    EXPECT_EQ(fakeBrowserBackend().created, 0);
    EXPECT_EQ(view->webview()->BrowserWindowHandle(), nullptr);
    // A backend's late callbacks find nothing to act on.
    Platform::BrowserClient& client = *view;
    client.browserReady();
    client.browserMessage(call("first"), view->pageUrl());
    client.browserLost();
    view->applyBrowserScale(2.0);
    EXPECT_TRUE(order.empty());
    ViewRect size;
    EXPECT_EQ(view->getSize(&size), kResultTrue);
    EXPECT_EQ(view->removed(), kResultOk);
}

TEST_F(WebviewPluginViewTest, ALostBrowserIsDroppedAndTheNextAttachmentStartsAfresh) {
    auto view = makeView(page.path());
    attach(*view);
    Platform::BrowserClient& client = *fakeBrowserBackend().client;
    client.browserReady();
    // This plain pointer is good only until removed() below, which destroys the lost browser.
    FakeBrowser* lost = &browser();
    client.browserLost();
    // Kept, not destroyed, while it may still be on the stack; used no more.
    EXPECT_EQ(fakeBrowserBackend().destroyed, 0);
    lost->calls.clear();
    client.browserMessage(call("first"), view->pageUrl());
    // The scale reaches no browser now but is kept: the next attachment creates its browser with
    // 1.5.
    view->applyBrowserScale(1.5);
    EXPECT_TRUE(lost->calls.empty());
    EXPECT_EQ(view->webview()->BrowserWindowHandle(), nullptr);

    view->removed();
    EXPECT_EQ(fakeBrowserBackend().destroyed, 1);
    // The web view goes with the attachment, and its bound functions with it. That is why the next
    // ready browser binds both objects again and the list grows to four names.
    EXPECT_EQ(view->webview(), nullptr);

    attach(*view);
    EXPECT_EQ(fakeBrowserBackend().created, 2);
    EXPECT_DOUBLE_EQ(fakeBrowserBackend().options.scale, 1.5);
    fakeBrowserBackend().client->browserReady();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second"}));
    view->removed();
    EXPECT_EQ(fakeBrowserBackend().destroyed, 2);
}

// The host's frame, with the run loop a Linux host offers through it.
class LoopFrame final : public IPlugFrame {
public:
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultTrue; }
    // On Linux the view gets its run loop by asking the frame for it; on other systems that
    // request falls through to kNoInterface. The pointer is cleared on refusal, so a caller does
    // not keep an old one.
    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override {
#if SMTG_OS_LINUX
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            *object = static_cast<Linux::IRunLoop*>(&loop);
            return kResultTrue;
        }
#endif
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *object = static_cast<IPlugFrame*>(this);
            return kResultTrue;
        }
        *object = nullptr;
        return kNoInterface;
    }
    // The frame is a local of the test, so the counts are fixed and releasing it deletes nothing.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Time passes on the host's UI thread.
    void letTimePass(milliseconds span) {
#if SMTG_OS_LINUX
        // The fake loop's time is moved forward directly, so the restart delay costs the test no
        // real waiting.
        loop.advanceBy(span);
#else
        pumpMessagesFor(span);
#endif
    }

#if SMTG_OS_LINUX
    // Declared before the loop, which is built from it.
    FakeClock clock;
    FakeRunLoop loop{clock};
#endif
};

TEST_F(WebviewPluginViewTest, ABrowserWhoseProcessEndedStartsAgainThreeTimesAMinuteThenTheViewSaysWhy) {
    fakeBrowserBackend().restartable = true;
    // Declared before the view and so destroyed after it, because the view keeps using the frame
    // until it is gone.
    LoopFrame frame;
    auto view = makeView(page.path());
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    attach(*view);
    // The margin puts the wait clearly past the delay, so a timer that fires a little late still
    // counts.
    const milliseconds afterTheDelay(WebviewPluginView::kRestartDelayMs + 300);
    for (int restart = 1; restart <= WebviewPluginView::kMaxRestarts; ++restart) {
        SCOPED_TRACE(restart);
        fakeBrowserBackend().client->browserReady();
        // Each ready browser binds both objects anew, so the list grows by two a round: 2, 4, 6.
        EXPECT_EQ(order.size(), size_t(2 * restart));
        fakeBrowserBackend().client->browserLost();
        // Not from inside the loss: the lost browser may be in one of its own calls.
        EXPECT_EQ(fakeBrowserBackend().created, restart);
        frame.letTimePass(afterTheDelay);
        ASSERT_EQ(fakeBrowserBackend().created, restart + 1);
        // The earlier lost browser goes with the next loss, or with the view.
        EXPECT_EQ(fakeBrowserBackend().destroyed, restart - 1);
    }
    // A fresh page each time: bound and loaded again.
    fakeBrowserBackend().client->browserReady();
    EXPECT_EQ(order.size(), size_t(2 * (WebviewPluginView::kMaxRestarts + 1)));
    EXPECT_EQ(browser().calls.back(), "navigate");

    fakeBrowserBackend().client->browserLost();
    frame.letTimePass(afterTheDelay);
    // The restarts are used up, so this loss creates no further browser, and the notice takes the
    // page's place.
    EXPECT_EQ(fakeBrowserBackend().created, WebviewPluginView::kMaxRestarts + 1);
    EXPECT_EQ(browser().notice, WebviewPluginView::kKeepsFailingNotice);

    // Reopening the editor retries.
    view->removed();
    attach(*view);
    EXPECT_EQ(fakeBrowserBackend().created, WebviewPluginView::kMaxRestarts + 2);
    // A loss right after reopening is answered with a restart again, so the count of restarts has
    // started over with the new attachment.
    fakeBrowserBackend().client->browserLost();
    frame.letTimePass(afterTheDelay);
    EXPECT_EQ(fakeBrowserBackend().created, WebviewPluginView::kMaxRestarts + 3);
    view->removed();
#if SMTG_OS_LINUX
    // A timer still registered after removed() could call into a view that no longer exists.
    EXPECT_EQ(frame.loop.timerCount(), 0u);
    EXPECT_EQ(frame.loop.changesInCallbacks, 0);
#endif
}

TEST_F(WebviewPluginViewTest, ABrowserReadyFromInsideItsCreationLoadsThePage) {
    // The ready call arrives while the view is still inside the creation call and has not been
    // handed its browser. The view must not lose it, as no second one follows.
    fakeBrowserBackend().readyAtCreation = true;
    auto view = makeView(page.path());
    attach(*view);
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(browser().calls, (std::vector<std::string>{"navigate"}));
}

TEST_F(WebviewPluginViewTest, ScaleAndPlatformType) {
    auto view = makeView(page.path());
    attach(*view);
    browser().calls.clear();
    // NaN is neither below, equal to nor above 0, so a test such as "scale <= 0" would let it
    // pass. None of the three may reach the browser.
    for (const double bad : {0.0, -1.0, std::nan("")}) view->applyBrowserScale(bad);
    view->applyBrowserScale(2.0);
    EXPECT_EQ(browser().calls, (std::vector<std::string>{"scale 2.000000"}));

    // A second view that is not attached, so that its refusals come from the type or the parent
    // window and not from being attached already.
    auto other = makeView(page.path());
    EXPECT_EQ(other->isPlatformTypeSupported(kWindowType), kResultTrue);
    EXPECT_EQ(other->isPlatformTypeSupported("NSView"), kResultFalse);
    EXPECT_EQ(other->isPlatformTypeSupported(nullptr), kResultFalse);
    EXPECT_EQ(other->attached(kParentWindow, "NSView"), kResultFalse);
    EXPECT_EQ(other->attached(nullptr, kWindowType), kResultFalse);
    // Already attached.
    EXPECT_EQ(view->attached(kParentWindow, kWindowType), kResultFalse);
    EXPECT_EQ(fakeBrowserBackend().created, 1);
}

TEST_F(WebviewPluginViewTest, DestroyingAnAttachedViewClosesItsBrowser) {
    auto view = makeView(page.path());
    attach(*view);
    // Drops the last reference without a call to removed(), so the destructor itself has to close
    // the browser.
    view = nullptr;
    EXPECT_EQ(fakeBrowserBackend().destroyed, 1);
}

// The encoding works on the bytes of the UTF-8 path, so one letter may give two codes: \xc3\xbc
// becomes %C3%BC. The percent sign is encoded as well: a name with "%41" becomes "%2541" and is
// not read back as "A".
TEST(PageLocation, FileUrlsEncodeEverythingButUnreservedCharactersAndSeparators) {
    struct Case {
        const char* path;
        const char* url;
    };
#ifdef _WIN32
    // Backslashes become slashes and the drive follows a third slash. In a network path the server
    // becomes the URL's host, so only two slashes stand before it.
    const Case cases[] = {
        {"C:\\Program Files\\Common Files\\VST3\\BrevaneQZ.vst3\\Contents\\Resources\\index.html",
         "file:///C:/Program%20Files/Common%20Files/VST3/BrevaneQZ.vst3/Contents/Resources/index.html"},
        {"\\\\server\\share\\a#b.html", "file://server/share/a%23b.html"},
        {"D:\\M\xc3\xbcller\\100%\\index.html", "file:///D:/M%C3%BCller/100%25/index.html"},
    };
#else
    // Here a backslash is an ordinary character of a file name, so it is encoded as %5C and not
    // turned into a separator.
    const Case cases[] = {
        {"/usr/lib/vst3/BrevaneQZ.vst3/Contents/Resources/index.html",
         "file:///usr/lib/vst3/BrevaneQZ.vst3/Contents/Resources/index.html"},
        {"/home/a b/M\xc3\xbcller/#1?x=%41;(c)\\.html",
         "file:///home/a%20b/M%C3%BCller/%231%3Fx%3D%2541%3B%28c%29%5C.html"},
        {"/a-b_c~d.e", "file:///a-b_c~d.e"},
    };
#endif
    for (const Case& c : cases) EXPECT_EQ(Platform::fileUrl(c.path), c.url) << c.path;
}

TEST(PageLocation, ThePageLiesInResourcesBesideTheLibrarysFolder) {
    const std::filesystem::path page = bundlePagePath();
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.filename(), "index.html");
    EXPECT_EQ(page.parent_path().filename(), "Resources");
#ifndef _WIN32
    // Linked into this test program, the library is the program itself.
    const auto program = std::filesystem::canonical("/proc/self/exe");
    // The page's folder lies beside the one that holds the library, so both paths meet two levels
    // up: for /b/x/program the page is /b/Resources/index.html. weakly_canonical resolves links
    // and dots as canonical does, but also accepts a path whose last parts do not exist.
    EXPECT_EQ(std::filesystem::weakly_canonical(page.parent_path().parent_path()),
              program.parent_path().parent_path());
#endif
}

}  // namespace
}  // namespace BrevaneQZ::Testing
