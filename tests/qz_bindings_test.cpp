// The page's general functions called as the page calls them: the meter reply's shape and exact
// values from blocks and from a real processor, the loudness reset, the version, links, key
// forwarding and the REAPER record-arm state.

// GoogleTest before Xlib, whose macros (None, Bool) would rename gtest's own names.
#include <gtest/gtest.h>

#include "bindings_harness.h"
#include "meter_reply_shape.h"
#include "processor_harness.h"
#include "test_host.h"

#include "controller/controller.h"
#include "editor/bindings/qz_bindings.h"
#include "engine/message_ids.h"
#include "engine/meter_block.h"

#ifndef _WIN32
#include "fake_desktop.h"
#include "xvfb_display.h"

#include <X11/keysym.h>
#endif

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Json = nlohmann::json;

// Fixture for a controller with no processor behind it. What the controller sends ends in the
// recorder toProcessor, and meter data enters by hand through receive(), so a test decides exactly
// which values the page functions can see.
class QzFunctions : public ::testing::Test {
protected:
    // The host gets its exchange before initialize() hands the context to the controller. The
    // bindings need a live controller, which is why they sit in an optional and are built only
    // here. A failed ASSERT leaves SetUp at once, so the later steps can rely on the earlier ones.
    void SetUp() override {
        host.dataExchange = &exchange;
        // owned() takes over the reference that new created. Plain assignment to the IPtr would
        // add a second one and the controller would never be freed.
        controller = owned(new BrevaneQZController);
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        ASSERT_EQ(controller->connect(&toProcessor), kResultOk);
        bindings.emplace(controller.get());
        bindings->Bind(&webview);
        webview.setBrowser(&browser);
    }
    // Undoes SetUp in reverse: the connection is dropped while the controller is still
    // initialized, then the controller is terminated.
    void TearDown() override {
        controller->disconnect(&toProcessor);
        controller->terminate();
    }

    // The arguments are the text of a JSON array, as a page call delivers them; the default is a
    // call without arguments.
    Json call(const std::string& name, const std::string& arguments = "[]") {
        return answer(webview, name, arguments);
    }
    // Takes the route of real meter data: the block is written into its byte form and handed to
    // the controller as one exchange block, with false for the flag that says the call comes from
    // a background thread. A test therefore covers the byte layout as well as the reply.
    void receive(const MeterBlock& block) {
        std::vector<uint8_t> bytes(kMeterBlockSize);
        // The span has a fixed extent, so the count passed must equal kMeterBlockSize; the vector
        // above is made to that size.
        writeMeterBlock(block, std::span<uint8_t, kMeterBlockSize>(bytes.data(), kMeterBlockSize));
        DataExchangeBlock exchanged{bytes.data(), kMeterBlockSize, 0};
        controller->onDataExchangeBlocksReceived(0, 1, &exchanged, false);
    }

    // Members are destroyed from the last to the first: the webview goes before the bindings that
    // registered functions on it, and the controller before the connections, exchange and host it
    // was given. Keep this order when adding one.
    FakeHost host;
    FakeDataExchangeHost exchange;
    NullConnection processor;
    RecordingConnection toProcessor{&processor};
    IPtr<BrevaneQZController> controller;
    std::optional<QzBindings> bindings;
    RecordingBrowser browser;
    Webview webview;
};

// Comparing whole vectors fixes the order and the number of names, so a function added to Bind()
// must be added here too. The key forwarding can also be bound alone, without a controller, to a
// webview that needs nothing else.
TEST_F(QzFunctions, TheFunctionsAreBoundInOrder) {
    EXPECT_EQ(webview.boundNames(), (std::vector<std::string>{"getQzMeters", "resetLoudness", "getPluginVersion",
                                                              "openExternalUrl", "getUiSize", "setUiScale",
                                                              "setWindowSize", "forwardKeyToHost"}));
    Webview keysOnly;
    bindHostKeyForwarding(&keysOnly);
    EXPECT_EQ(keysOnly.boundNames(), (std::vector<std::string>{"forwardKeyToHost"}));
}

// The empty reply keeps its full shape: levels at -200, gain reduction at 0, histories as empty
// arrays rather than null, and -1 where there is no codec target or arm state. Arguments make no
// difference, and the second pass shows that a read of the empty state leaves it as it was.
TEST_F(QzFunctions, BeforeAnyBlockTheMetersAreEmptyAndWellFormed) {
    for (const char* arguments : {"[]", R"([1, "x", null])"}) {
        SCOPED_TRACE(arguments);
        const Json m = call("getQzMeters", arguments);
        expectMeterReplyKeys(m);
        EXPECT_EQ(m["fresh"], false);
        EXPECT_EQ(m["in"], Json::array({-200.0, -200.0}));
        EXPECT_EQ(m["out"], Json::array({-200.0, -200.0}));
        EXPECT_EQ(m["gr"], Json::array({0.0, 0.0}));
        for (const char* history : {"si", "so", "sg"}) EXPECT_EQ(m[history], Json::array()) << history;
        for (const char* history : {"cd", "cs", "cf"}) EXPECT_EQ(m["codec"][history], Json::array()) << history;
        EXPECT_EQ(m["fs"], 0.0);
        // The float 0.0025 as it is, not the decimal the page would write.
        EXPECT_EQ(m["sliceSec"].get<double>(), static_cast<double>(0.0025f));
        EXPECT_NE(m["sliceSec"].get<double>(), 0.0025);
        EXPECT_EQ(m["codec"]["target"], -1);
        EXPECT_EQ(m["codec"]["state"], 0);
        EXPECT_EQ(m["arm"], -1);
        // Json compares numbers by value across types, so -1.0 would pass the line before. The
        // number's type needs its own check, here and for the two unsigned fields below.
        EXPECT_TRUE(m["arm"].is_number_integer());
        EXPECT_EQ(m["play"], true);
        // The array lengths are fixed at four bands and three crossovers, even with no data.
        EXPECT_EQ(m["zel"]["bandGr"].size(), 4u);
        EXPECT_EQ(m["zel"]["xo"].size(), 3u);
        EXPECT_TRUE(m["zel"]["bands"].is_number_unsigned());
        EXPECT_TRUE(m["codec"]["state"].is_number_unsigned());
    }
}

// Fractions such as 0.1f have no exact binary form, so a reply that rounded or reformatted a float
// would differ from the widened value and fail. The second call then shows which parts a read
// takes away.
TEST_F(QzFunctions, ABlocksValuesArriveWidenedExactlyAndAreConsumedByTheRead) {
    MeterBlock block;
    block.sampleRate = 44100.0f;
    block.sliceSeconds = 0.0025f;
    block.inputPeakDb = {-0.1f, -3.3f};
    block.outputTruePeakDb = {-1.1f, -1.3f};
    block.gainReductionDb = {0.7f, 0.2f};
    block.momentaryLufs = -9.9f;
    block.shortTermLufs = -10.1f;
    block.integratedLufs = -11.3f;
    block.loudnessRange = 4.4f;
    block.maxTruePeakDb = -0.9f;
    block.measuredSeconds = 12.3f;
    // The counts decide how long the histories in the reply are: three slices here and two codec
    // slices below, not the capacity of the arrays.
    block.sliceCount = 3;
    block.sliceInputDb = {-1.1f, -2.2f, -3.3f};
    block.sliceOutputDb = {-4.4f, -5.5f, -6.6f};
    block.sliceGainReductionDb = {0.1f, 0.2f, 0.3f};
    // The reply turns this round: a stopped transport, 1, arrives as play being false.
    block.transportStopped = 1;
    block.multibandState = 1;
    block.activeBands = 3;
    block.bandGainReductionDb = {1.1f, 2.2f, 3.3f, 0.0f};
    block.crossoverHz = {120.5f, 2500.25f, 8000.0f};
    block.latencySamples = 2771;
    block.codecState = 1;
    block.codecTarget = 2;
    block.codecRate = 44100;
    block.codecShortTermDb = -0.3f;
    // Codec slices have their own length, 1024 samples at 44100 Hz or about 23.2 ms, apart from
    // the 2.5 ms of the main histories.
    block.codecSliceSeconds = 1024.0f / 44100.0f;
    block.codecSliceCount = 2;
    block.codecSliceDecodedDb = {-0.7f, 0.1f};
    block.codecSliceSourceDb = {-1.7f, -0.2f};
    block.codecSliceFlags = {1, 3};
    block.listenLatencyMs = 42.7f;
    receive(block);

    const Json m = call("getQzMeters");
    // Widening a float to double loses nothing, but it keeps the float's own error: 0.1f becomes
    // about 0.1000000015, not 0.1. The expected values go through the same widening, so the
    // comparison can be exact.
    auto exact = [](float f) { return Json(static_cast<double>(f)); };
    EXPECT_EQ(m["fresh"], true);
    EXPECT_EQ(m["fs"], exact(44100.0f));
    EXPECT_EQ(m["in"], Json::array({exact(-0.1f), exact(-3.3f)}));
    EXPECT_EQ(m["out"], Json::array({exact(-1.1f), exact(-1.3f)}));
    EXPECT_EQ(m["gr"], Json::array({exact(0.7f), exact(0.2f)}));
    // The whole object is compared, so an additional or missing key fails as well as a wrong
    // value.
    EXPECT_EQ(m["loud"], (Json{{"i", exact(-11.3f)}, {"lra", exact(4.4f)}, {"m", exact(-9.9f)},
                               {"s", exact(-10.1f)}, {"t", exact(12.3f)}, {"tp", exact(-0.9f)}}));
    EXPECT_EQ(m["si"], Json::array({exact(-1.1f), exact(-2.2f), exact(-3.3f)}));
    EXPECT_EQ(m["so"], Json::array({exact(-4.4f), exact(-5.5f), exact(-6.6f)}));
    EXPECT_EQ(m["sg"], Json::array({exact(0.1f), exact(0.2f), exact(0.3f)}));
    EXPECT_EQ(m["play"], false);
    // Four band values arrive although only three bands are active; the page has to go by bands.
    // The ms entry is 0 because the block above leaves its field at the default.
    EXPECT_EQ(m["zel"], (Json{{"bandGr", {exact(1.1f), exact(2.2f), exact(3.3f), 0.0}},
                              {"bands", 3u},
                              {"lat", 2771u},
                              {"mb", 1u},
                              {"ms", 0u},
                              {"xo", {exact(120.5f), exact(2500.25f), exact(8000.0f)}}}));
    const Json& codec = m["codec"];
    EXPECT_EQ(codec["state"], 1);
    EXPECT_EQ(codec["target"], 2);
    EXPECT_EQ(codec["rate"], 44100);
    EXPECT_EQ(codec["st"], exact(-0.3f));
    EXPECT_EQ(codec["sliceSec"], exact(1024.0f / 44100.0f));
    EXPECT_EQ(codec["delayMs"], exact(42.7f));
    EXPECT_EQ(codec["cd"], Json::array({exact(-0.7f), exact(0.1f)}));
    EXPECT_EQ(codec["cs"], Json::array({exact(-1.7f), exact(-0.2f)}));
    EXPECT_EQ(codec["cf"], Json::array({1, 3}));

    // The read consumed the held values and histories; the measurement values stay.
    const Json again = call("getQzMeters");
    EXPECT_EQ(again["fresh"], false);
    EXPECT_EQ(again["si"], Json::array());
    EXPECT_EQ(again["codec"]["cd"], Json::array());
    // Peaks are held for one read and then fall back to -200, so a page that polls faster than
    // blocks arrive must look at fresh before it draws them.
    EXPECT_EQ(again["in"], Json::array({-200.0, -200.0}));
    EXPECT_EQ(again["loud"], m["loud"]);
}

// The reset works on two sides: a message asks the processor to start again, and the values the
// controller holds are cleared without waiting for it. The integrated value goes from -11 to -200
// and the time from 30 s to 0.
TEST_F(QzFunctions, TheLoudnessResetAnswersTrueAsksTheProcessorAndShowsAtOnce) {
    MeterBlock block;
    block.integratedLufs = -11.0f;
    block.measuredSeconds = 30.0f;
    receive(block);
    for (const char* arguments : {"[]", "[true, 3]"}) {
        SCOPED_TRACE(arguments);
        // Drops earlier messages, so that the size check below counts this call alone.
        toProcessor.received.clear();
        EXPECT_EQ(call("resetLoudness", arguments), true);
        ASSERT_EQ(toProcessor.received.size(), 1u);
        EXPECT_EQ(toProcessor.received[0].id, kMsgResetLoudness);
    }
    // No block was received since the reset, so these values can only come from what the
    // controller cleared itself.
    const Json m = call("getQzMeters");
    EXPECT_EQ(m["loud"]["i"], -200.0);
    EXPECT_EQ(m["loud"]["t"], 0.0);
}

// The expected text is written out, so it has to change together with the product's version.
// Arguments are ignored.
TEST_F(QzFunctions, TheVersionIsTheProducts) {
    EXPECT_EQ(call("getPluginVersion"), "1.2.0.0");
    EXPECT_EQ(call("getPluginVersion", R"([1, {"a": 2}])"), "1.2.0.0");
}

// The arm state in the reply has three values: 1 armed, 0 not armed, and -1 when it cannot be
// known because the host is not REAPER, lacks the function or gives no track. Every case gets a
// new host and controller, so nothing found for one host carries over to the next.
TEST(QzRecordArm, TheTrackOfTheHostThatIsReaper) {
    struct Case {
        const char* name;
        bool reaper;
        bool trackInfo;
        bool track;
        double value;
        int arm;
    };
    // The columns after the name are: host is REAPER, it has GetMediaTrackInfo_Value, a track
    // exists, the value the track returns, the expected arm. The value counts as armed from 0.5
    // up, so 0.5 gives 1 and 0.49 gives 0.
    const Case cases[] = {
        {"not REAPER", false, true, true, 1.0, -1},
        {"REAPER without GetMediaTrackInfo_Value", true, false, true, 1.0, -1},
        {"no track", true, true, false, 1.0, -1},
        {"armed", true, true, true, 1.0, 1},
        {"just armed", true, true, true, 0.5, 1},
        {"not armed", true, true, true, 0.49, 0},
        {"nothing", true, true, true, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        FakeReaperTrack track{c.value, {}};
        host.offersReaper = c.reaper;
        host.reaperHasTrackInfo = c.trackInfo;
        host.reaperTrack = c.track ? &track : nullptr;
        auto controller = owned(new BrevaneQZController);
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        QzBindings bindings(controller.get());
        Webview webview;
        bindings.Bind(&webview);
        // If the call gives no answer, value_or supplies a null Json whose arm is null. That fails
        // the comparison instead of reading an empty optional.
        EXPECT_EQ(callScript(webview, "getQzMeters").value_or(Json())["arm"], c.arm);
        if (c.reaper && c.trackInfo) {
            // One meter read makes one parent query, with the argument 1. This also holds for the
            // case without a track, since the query is what finds that out.
            EXPECT_EQ(host.reaperParentQueries, std::vector<uint32>{1});
        }
        if (c.track && c.reaper && c.trackInfo) {
            // The track is asked for one attribute, once, per meter read.
            EXPECT_EQ(track.asked, std::vector<std::string>{"I_RECARM"});
        }
        controller->terminate();
        // Released with the host link.
        EXPECT_EQ(controller->reaperRecordArm(), -1);
    }
}

// keyArg reads one element of the argument array and never fails: booleans give 1 or 0, fractions
// are cut toward zero, and what is no number or does not fit in 32 bits gives 0.
TEST(QzKeyArguments, EachArgumentAsA32BitNumber) {
    struct Case {
        const char* argument;
        int32_t value;
    };
    // Large numbers must not wrap: 4294967328 is 2^32 + 32, and keeping its low 32 bits would turn
    // it into key 32. The range applies to the number after its fraction is cut, so 2147483647.5
    // still fits. The minimum is written as a subtraction because 2147483648 alone does not fit in
    // an int.
    const Case cases[] = {
        {"true", 1},         {"false", 0},       {"65", 65},          {"-7", -7},
        {"65.9", 65},        {"-65.9", -65},     {"0.5", 0},          {"\"65\"", 0},
        {"null", 0},         {"[65]", 0},        {"{\"k\": 65}", 0},  {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},        {"2147483648", 0},   {"4294967328", 0},
        {"18446744073709551615", 0},             {"-9223372036854775808", 0},
        {"1e300", 0},        {"-1e300", 0},      {"2147483647.5", 2147483647},
        {"2147483648.0", 0}, {"-2147483649.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(keyArg(Json::parse(std::string("[") + c.argument + "]"), 0), c.value);
    }
    // JSON text has no way to write NaN or infinity, so these values are put into the array
    // directly instead of being parsed.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(keyArg(Json::array({nan}), 0), 0);
    EXPECT_EQ(keyArg(Json::array({inf}), 0), 0);
    EXPECT_EQ(keyArg(Json::array({-inf}), 0), 0);
    // An index past the end and arguments that are no array give 0 too, so a caller needs no check
    // of its own before reading.
    EXPECT_EQ(keyArg(Json::array(), 0), 0);
    EXPECT_EQ(keyArg(Json::array({1}), 1), 0);
    EXPECT_EQ(keyArg(Json(5), 0), 0);
}

// The first loop has a browser without a window, the second webview has no browser at all. The
// full argument list is a valid key press, so there the answer false comes from the missing window
// and not from the arguments.
TEST_F(QzFunctions, KeysWithoutABrowserWindowAreFalse) {
    for (const char* arguments : {"[true, 32, false, false, false, false]", "[]", "[true, 32]"})
        EXPECT_EQ(call("forwardKeyToHost", arguments), false) << arguments;
    Webview detached;
    bindHostKeyForwarding(&detached);
    EXPECT_EQ(callScript(detached, "forwardKeyToHost", "[true, 32, false, false, false, false]"), false);
}

TEST_F(QzFunctions, OpenExternalUrlRefusesWhatIsNoPlainWebAddress) {
#ifndef _WIN32
    // The fake opener would succeed, so a refusal below cannot be mistaken for an opener that
    // failed.
    FakeDesktop desktop;
    desktop.program("xdg-open", 0);
#endif
    const std::string longest = "https://example.com/" + std::string(kMaxUrlBytes - 20, 'a');
    // In the raw strings an escape such as \t stays as text until the JSON parser decodes it, so
    // the function sees the real character. The javascript entry needs the x delimiter because it
    // contains a parenthesis followed by a quote, which would end a plain raw string.
    const std::string refused[] = {
        "[]", "[42]", "[null]", "[true]", R"([["https://example.com"]])", R"([{"url": "https://example.com"}])",
        R"([""])", R"(["HTTPS://EXAMPLE.COM"])", R"(["Https://example.com"])", R"(["ftp://example.com"])",
        R"(["file:///etc/passwd"])", R"x(["javascript:alert(1)"])x", R"(["https:/example.com"])",
        R"(["//example.com"])", R"([" https://example.com"])", R"(["https://exa mple.com"])",
        R"(["https://example.com/\t"])", R"(["https://example.com/\n--x"])", R"(["https://example.com/\r"])",
        R"(["https://example.com/\u0000"])", R"(["https://example.com/\u007f"])", R"(["https://example.com/\u0085"])",
        R"(["https://example.com/\u00a0"])", R"(["https://example.com/\u2028"])", R"(["https://example.com/\u3000"])",
        Json::array({longest + "a"}).dump(),
    };
    for (const std::string& arguments : refused) EXPECT_EQ(call("openExternalUrl", arguments), false) << arguments;
#ifndef _WIN32
    EXPECT_TRUE(desktop.calls("xdg-open").empty());

    // Opened only here: under Wine the system's opener would reach the real desktop.
    const std::string accepted[] = {"https://example.com/", "http://example.com/a?b=1&c=$(x)#frag",
                                    "https://example.com/caf\u00e9", longest};
    // Arguments after the first are ignored.
    for (const std::string& url : accepted)
        EXPECT_EQ(call("openExternalUrl", Json::array({url, "extra", 7}).dump()), true) << url;
    std::vector<std::vector<std::string>> expected;
    for (const std::string& url : accepted) expected.push_back({url});
    // Each run of the opener has the URL as its one argument, unchanged: the & and $(x) arrive as
    // text and are not interpreted by a shell. The order of the calls is kept.
    EXPECT_EQ(desktop.calls("xdg-open", expected.size()), expected);

    // With an opener that reports failure, the same kind of URL that was accepted above now
    // answers false: the result tells whether opening worked, not only whether the URL was
    // allowed.
    desktop.program("xdg-open", 4);
    EXPECT_EQ(call("openExternalUrl", R"(["https://example.com/"])"), false);
#endif
}

#ifndef _WIN32
// Adds a real X server to the fixture: the browser's window is a child of a host window, and
// forwarded keys are expected at that host window.
class QzKeysX11 : public QzFunctions {
protected:
    void SetUp() override {
        // The base part comes first because TearDown runs even after a skip and uses the
        // controller made there.
        QzFunctions::SetUp();
        if (!x.available()) GTEST_SKIP() << "Xvfb is not available";
        hostWindow = x.window();
        // An X window is an integer id, while the browser keeps its window as a pointer; uintptr_t
        // makes the conversion between the two sizes explicit.
        browser.window = reinterpret_cast<void*>(static_cast<uintptr_t>(x.window(hostWindow)));
        // Without this selection the server would not report key events on the host window to this
        // connection. XSync waits until the server has processed it, so the first key cannot come
        // too early.
        XSelectInput(x.connection(), hostWindow, KeyPressMask | KeyReleaseMask);
        XSync(x.connection(), False);
    }

    XvfbDisplay x;
    Window hostWindow = None;
};

// Each sent key is taken from the queue in its own iteration, so an event from a case that should
// send nothing would show up as a mismatch in a later case or as a leftover at the end.
TEST_F(QzKeysX11, TheArgumentsDecideWhetherAndWhatIsSent) {
    struct Case {
        const char* arguments;
        bool sent;
        int type;
        KeySym keysym;
        unsigned state;
    };
    // The arguments are press or release, the key code, then four flags: the first makes 13 the
    // keypad's Enter, the third sets Mod1Mask and the fourth ControlMask. Numbers work as flags,
    // 65.9 is cut to 65, and a seventh argument is ignored. Five arguments are too few, and a code
    // that is zero, unmapped or out of range sends nothing.
    const Case cases[] = {
        {"[true, 32, false, false, false, false]", true, KeyPress, XK_space, 0},
        {"[false, 32, false, false, false, false]", true, KeyRelease, XK_space, 0},
        {"[1, 70, 0, 0, 1, 0]", true, KeyPress, XK_f, Mod1Mask},
        {"[true, 70, false, false, true, true]", true, KeyPress, XK_f, Mod1Mask | ControlMask},
        {"[true, 65.9, false, false, false, false]", true, KeyPress, XK_a, 0},
        {"[true, 13, true, false, false, false]", true, KeyPress, XK_KP_Enter, 0},
        {"[true, 121, false, false, false, false, \"extra\"]", true, KeyPress, XK_F10, 0},
        {"[true, 0, false, false, false, false]", false, 0, 0, 0},
        {"[true, 255, false, false, false, false]", false, 0, 0, 0},
        {"[true, \"65\", false, false, false, false]", false, 0, 0, 0},
        {"[true, 4294967328, false, false, false, false]", false, 0, 0, 0},
        {"[true, 1e300, false, false, false, false]", false, 0, 0, 0},
        {"[true, -1e300, false, false, false, false]", false, 0, 0, 0},
        {"[true, 32, false, false, false]", false, 0, 0, 0},
        {"[]", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(call("forwardKeyToHost", c.arguments), c.sent);
        if (!c.sent) continue;
        XEvent event{};
        ASSERT_TRUE(x.nextEvent(event));
        EXPECT_EQ(event.type, c.type);
        EXPECT_EQ(event.xkey.window, hostWindow);
        // Keycodes depend on the server's keyboard map, so the expected one is looked up from the
        // keysym instead of being written as a number.
        EXPECT_EQ(event.xkey.keycode, XKeysymToKeycode(x.connection(), c.keysym));
        EXPECT_EQ(event.xkey.state, c.state);
    }
    // The round trip brings in events still on their way before they are counted; False keeps them
    // in the queue rather than discarding them.
    XSync(x.connection(), False);
    EXPECT_EQ(XPending(x.connection()), 0);
}
#endif

// The meters of a running processor, through the host's data-exchange service.
class QzMetersOfAProcessor : public ::testing::Test {
protected:
    static constexpr double kRate = 48000.0;
    static constexpr int32 kBlock = 512;

    // The order matters: the exchange needs its receiver before anything is delivered, and the
    // processor must be connected to the controller before the second setup().
    void SetUp() override {
        host.dataExchange = &exchange;
        controller = owned(new BrevaneQZController);
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        exchange.receiver = static_cast<IDataExchangeReceiver*>(controller.get());
        harness = std::make_unique<ProcessorHarness>(kRate, kBlock, host.context());
        connection.emplace(static_cast<IConnectionPoint*>(controller.get()),
                           static_cast<IConnectionPoint*>(harness->processor.get()));
        harness->setup(kRate);  // activated again, now connected: the exchange opens
        bindings.emplace(controller.get());
        bindings->Bind(&webview);
    }
    // The connection goes while both ends still exist, then the processor, and the controller is
    // terminated last.
    void TearDown() override {
        connection.reset();
        harness.reset();
        controller->terminate();
    }
    // Plays a 997 Hz sine of the given peak on both channels. 997 shares no factor with 48000, so
    // the samples fall on ever new phases and the measured peak comes close to the true one.
    // position runs on across blocks and calls, which keeps the phase continuous.
    void play(double peak, int blocks) {
        std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
        for (int b = 0; b < blocks; ++b) {
            for (int32 i = 0; i < kBlock; ++i)
                in[size_t(i)] = float(peak * std::sin(2.0 * std::numbers::pi * 997.0 * double(position + i) / kRate));
            harness->prepareBlock(in.data(), in.data(), outL.data(), outR.data(), kBlock);
            harness->processor->process(harness->data);
            harness->finishBlock();
            position += kBlock;
            // Delivering after every block passes the meter data on as it is made, instead of
            // letting it pile up in the exchange.
            exchange.deliver();
        }
    }

    FakeHost host;
    FakeDataExchangeHost exchange;
    IPtr<BrevaneQZController> controller;
    std::unique_ptr<ProcessorHarness> harness;
    std::optional<HostConnection> connection;
    std::optional<QzBindings> bindings;
    Webview webview;
    int64_t position = 0;
};

TEST_F(QzMetersOfAProcessor, ThePageSeesTheLimiterAtWorkAndEachReadTakesItsShare) {
    controller->sendEditorOpen(true);
    // 47 blocks of 512 samples are 24064 samples, or 0.501 s. A peak of 2.0 is 20 x log10(2) =
    // 6.02 dB.
    play(2.0, 47);  // half a second, 6 dB over full scale
    const Json m = answer(webview, "getQzMeters");
    EXPECT_EQ(m["fresh"], true);
    EXPECT_EQ(m["fs"], 48000.0);
    EXPECT_NEAR(m["in"][0].get<double>(), 6.02, 0.01);
    EXPECT_GT(m["gr"][0].get<double>(), 5.0);
    EXPECT_LT(m["out"][0].get<double>(), -0.9);
    // Momentary loudness is measured over 400 ms, so half a second of sound fills its window.
    EXPECT_GT(m["loud"]["m"].get<double>(), -3.0);
    // At 2.5 ms a slice, half a second would make about 200, so the bound leaves ample room. The
    // three histories must be equally long because the same index means the same slice in each.
    ASSERT_GT(m["si"].size(), 100u);
    EXPECT_EQ(m["so"].size(), m["si"].size());
    EXPECT_EQ(m["sg"].size(), m["si"].size());
    EXPECT_EQ(m["codec"]["cd"].size(), m["codec"]["cf"].size());

    // Nothing was played in between: the histories are used up, while the integrated loudness
    // stays.
    const Json next = answer(webview, "getQzMeters");
    EXPECT_EQ(next["fresh"], false);
    EXPECT_EQ(next["si"], Json::array());
    EXPECT_EQ(next["loud"]["i"], m["loud"]["i"]);

    // A peak of 0.1 is -20 dB, and ten blocks last about 107 ms. The bound of -19 leaves 1 dB of
    // room, and the last element is the newest slice.
    play(0.1, 10);
    const Json later = answer(webview, "getQzMeters");
    EXPECT_EQ(later["fresh"], true);
    // The newest slices hold the quiet part alone.
    ASSERT_FALSE(later["si"].empty());
    EXPECT_LT(later["si"].back().get<double>(), -19.0);
}

}  // namespace
}  // namespace BrevaneQZ::Testing
