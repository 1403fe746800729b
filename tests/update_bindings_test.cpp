// The update notice's script functions, called as the page calls them: the reply object, strict
// argument types, and the checker's state after each call.

#include "fake_update_host.h"
#include "webview_harness.h"

#include "editor/bindings/update_bindings.h"
#include "update/update_checker.h"
#include "update/update_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Order counts here: BindsTheFourFunctionsInOrder compares the whole array with the bound names. A
// function added to it is also run through the odd arguments below.
const char* const kFunctions[] = {"getUpdateCheckResult", "setUpdateCheckEnabled", "remindUpdateLater",
                                  "skipUpdateVersion"};

// Argument lists no function may stumble over: none, wrong types, extra arguments, huge numbers.
const char* const kOddArguments[] = {
    "[]", "[null]", "[\"\"]", "[\"true\"]", "[0]", "[1]", "[2.0]", "[-0.0]", "[1e308]", "[-1e308]",
    "[18446744073709551615]", "[-9223372036854775808]", "[{}]", "[[]]", "[[true]]", "[{\"enabled\":true}]",
    "[\"1.3\", true, null, 5]",
};

class UpdateBindingsTest : public ::testing::Test {
protected:
    // Builds the checker on the fixture's fake host, clock and workers but does not initialise it,
    // so a test can still write settings or a cache file, or hold the host, before the check
    // starts.
    void SetUp() override {
        dir = freshTestFolder("brevaneqz-update-bindings-test-");
        config = updateConfigIn(dir);
        UpdateCheckEnvironment environment;
        environment.fetch = [this](const std::string& path) { return host.get(path); };
        environment.now = [this] { return now.load(); };
        environment.startWorker = [this](void (*routine)(void*), void* argument) {
            return workers.start(routine, argument);
        };
        checker = std::make_unique<UpdateChecker>(environment);
        bindings = std::make_unique<UpdateBindings>(*checker);
        bindings->Bind(&webview);
    }
    void TearDown() override {
        // Released first, since a worker still held by the host would keep joinAll waiting. The
        // folder goes last, after the join, because a running worker may still write its cache
        // file there.
        host.release();
        workers.joinAll();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Ends with the check's result in place. Unless the test gave the host another answer before,
    // that result is the 1.3.0 offer which expectOffered describes.
    void startAndFinish() {
        checker->initialize(config);
        workers.joinAll();
    }
    Json call(const std::string& name, const std::string& arguments = "[]") {
        const auto reply = callScript(webview, name, arguments);
        // EXPECT instead of ASSERT, because gtest's ASSERT macros work only in functions returning
        // void. A missing reply is recorded as a failure and a null value is returned.
        EXPECT_TRUE(reply) << name << arguments;
        return reply ? *reply : Json();
    }
    // The tests delete this file before a call and look for it afterwards, which tells an ignored
    // argument from one that set the value already in force.
    bool settingsWritten() const { return fs::exists(config.settingsPath); }

    fs::path dir;
    UpdateCheckConfig config;
    FakeUpdateHost host;
    // Moves only when a test assigns it. Atomic, because the checker's clock callable may be read
    // on a worker's thread.
    std::atomic<int64_t> now{kNow};
    JoinedWorkers workers;
    // Members are destroyed in reverse order: the bindings, built on a reference to the checker,
    // go before it, and the checker goes before the host, clock and workers that its callables
    // use.
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<UpdateBindings> bindings;
    Webview webview;
};

// The eight members with their JSON types.
void expectReplyShape(const Json& reply) {
    // The lines below need an object. ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(reply.is_object()) << reply;
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    // The JSON library keeps object keys sorted, so the expected list is alphabetical. Comparing
    // the full list also catches an additional member, not just a missing one.
    EXPECT_EQ(keys, (std::vector<std::string>{"canCheck", "checked", "downloadUrl", "enabled", "latestVersion",
                                              "notes", "show", "updateAvailable"}));
    for (const char* key : {"canCheck", "checked", "enabled", "show", "updateAvailable"})
        EXPECT_TRUE(reply[key].is_boolean()) << key;
    for (const char* key : {"downloadUrl", "latestVersion", "notes"}) EXPECT_TRUE(reply[key].is_string()) << key;
}

// show is a parameter because turning off, reminding and skipping change only that flag, while the
// offer and its texts stay. enabled is left to the caller, as this also serves replies with
// checking off.
void expectOffered(const Json& reply, bool show) {
    expectReplyShape(reply);
    EXPECT_EQ(reply["checked"], true);
    EXPECT_EQ(reply["updateAvailable"], true);
    EXPECT_EQ(reply["show"], show);
    EXPECT_EQ(reply["latestVersion"], "1.3.0");
    EXPECT_EQ(reply["downloadUrl"], "https://example.org/get");
    EXPECT_EQ(reply["notes"], "Faster.");
}

// checked is not tested here: these empty texts are expected both before a result (checked false)
// and after a result that is not newer (checked true).
void expectNothingOffered(const Json& reply) {
    expectReplyShape(reply);
    EXPECT_EQ(reply["updateAvailable"], false);
    EXPECT_EQ(reply["show"], false);
    EXPECT_EQ(reply["latestVersion"], "");
    EXPECT_EQ(reply["downloadUrl"], "");
    EXPECT_EQ(reply["notes"], "");
}

TEST_F(UpdateBindingsTest, BindsTheFourFunctionsInOrder) {
    EXPECT_EQ(webview.boundNames(), std::vector<std::string>(std::begin(kFunctions), std::end(kFunctions)));
}

// The calls share one checker, so choices pile up from one to the next: the "1.3" in the last
// list, for example, is a valid version to skip. Only the reply's shape is therefore compared, not
// its values.
TEST_F(UpdateBindingsTest, EveryFunctionAnswersEveryArgumentListWithTheReplyObject) {
    startAndFinish();
    for (const char* name : kFunctions)
        for (const char* arguments : kOddArguments) {
            SCOPED_TRACE(std::string(name) + arguments);
            expectReplyShape(call(name, arguments));
        }
    // Arguments that are no array reach the function only through a direct call.
    for (const char* name : kFunctions) {
        Json reply;
        ASSERT_TRUE(webview.call(name, Json(5), reply));
        expectReplyShape(reply);
    }
}

TEST_F(UpdateBindingsTest, BeforeAResultEveryReplyIsEmpty) {
    // Keeps the worker inside its fetch, so checked stays false during the whole loop.
    host.hold();
    checker->initialize(config);
    for (const char* name : kFunctions) {
        SCOPED_TRACE(name);
        // Each choice gets an argument it accepts. Skipping 1.0 hides nothing, being older than
        // the 1.3.0 offered later, so the false at the end comes from the reminder alone. The
        // std::string makes this a comparison of texts, where two char pointers would compare
        // addresses.
        const Json reply = call(name, std::string("[") + (name == std::string("skipUpdateVersion") ? "\"1.0\"" : "true") + "]");
        expectNothingOffered(reply);
        EXPECT_EQ(reply["checked"], false);
    }
    host.release();
    workers.joinAll();
    expectOffered(call("getUpdateCheckResult"), false);  // the reminder set above still runs
}

TEST_F(UpdateBindingsTest, TheTextsAreFilledOnlyWhenAnUpdateIsAvailable) {
    // The running version is offered: the checker knows it, the page is told nothing.
    host.answer(200, R"({"version":"1.2","url":"https://example.org/get","notes":"Same."})");
    startAndFinish();
    // Without this the empty texts below would prove little: it shows that the checker holds a
    // version and that the reply leaves it out.
    ASSERT_EQ(checker->result().latestVersion, "1.2");
    const Json reply = call("getUpdateCheckResult");
    expectNothingOffered(reply);
    EXPECT_EQ(reply["checked"], true);
    EXPECT_EQ(reply["enabled"], true);
}

TEST_F(UpdateBindingsTest, GetReturnsTheResultWhateverItIsGiven) {
    startAndFinish();
    for (const char* arguments : kOddArguments) {
        SCOPED_TRACE(arguments);
        expectOffered(call("getUpdateCheckResult", arguments), true);
    }
    // Reading must store no choice, even for a list whose first argument another function would
    // accept.
    EXPECT_FALSE(settingsWritten());
}

TEST_F(UpdateBindingsTest, SetEnabledTakesOnlyAJsonBoolean) {
    startAndFinish();
    // Numbers, strings and nested values are not converted: 0 and "false" leave checking on. Only
    // the first argument counts, so [false, true] turns it off and ["x", false] does nothing.
    const struct {
        const char* arguments;
        bool applied;  // the first argument is a boolean
        bool enabled;  // checking afterwards
    } cases[] = {
        {"[false]", true, false},
        {"[true]", true, true},
        {"[false, true]", true, false},
        {"[false, \"x\", 1e308]", true, false},
        {"[]", false, true},
        {"[\"false\"]", false, true},
        {"[0]", false, true},
        {"[1]", false, true},
        {"[0.0]", false, true},
        {"[null]", false, true},
        {"[[false]]", false, true},
        {"[{\"enabled\":false}]", false, true},
        {"[-1e308]", false, true},
        {"[18446744073709551615]", false, true},
        {"[\"x\", false]", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Back to a known state, then the file is removed. The order matters, because setEnabled
        // writes the settings file itself and settingsWritten would then be true before the call
        // under test.
        checker->setEnabled(true);
        fs::remove(config.settingsPath);
        const Json reply = call("setUpdateCheckEnabled", c.arguments);
        EXPECT_EQ(settingsWritten(), c.applied);
        EXPECT_EQ(reply["enabled"], c.enabled);
        // Turned off: the notice hides, the result and its texts stay.
        expectOffered(reply, c.enabled);
    }
}

TEST_F(UpdateBindingsTest, TurningCheckingOnStartsTheOneCheckOfTheProcess) {
    // Checking is off in the stored settings, with nothing skipped and no reminder, so initialize
    // starts no worker.
    writeTextFile(config.settingsPath, formatUpdateSettings({false, "", 0}));
    checker->initialize(config);
    Json reply = call("getUpdateCheckResult");
    EXPECT_EQ(reply["enabled"], false);
    EXPECT_EQ(reply["checked"], false);
    EXPECT_EQ(workers.count(), 0);

    // Held before the call; otherwise the worker could finish first and the reply might already
    // say checked.
    host.hold();
    reply = call("setUpdateCheckEnabled", "[true]");
    EXPECT_EQ(reply["enabled"], true);
    EXPECT_EQ(reply["checked"], false);  // the worker is still asking
    EXPECT_EQ(workers.count(), 1);
    host.release();
    workers.joinAll();
    expectOffered(call("getUpdateCheckResult"), true);
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(UpdateBindingsTest, TurningCheckingOnAnswersAtOnceFromAFreshCache) {
    writeTextFile(config.settingsPath, formatUpdateSettings({false, "", 0}));
    // Fetched 60 seconds ago, well within the day a cache entry lasts, so the call itself can
    // answer with the offer and needs neither worker nor request.
    writeTextFile(config.cachePath, formatUpdateCache({kNow - 60, 200, kNewerReply}));
    checker->initialize(config);
    expectOffered(call("setUpdateCheckEnabled", "[true]"), true);
    EXPECT_EQ(workers.count(), 0);
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(UpdateBindingsTest, RemindLaterHidesTheNoticeForADayWhateverItIsGiven) {
    startAndFinish();
    for (const char* arguments : kOddArguments) {
        SCOPED_TRACE(arguments);
        // The round before left the clock a day ahead, so it is set back for the expected end of
        // the reminder to be kNow + 86400 again.
        now = kNow;
        expectOffered(call("remindUpdateLater", arguments), false);
        EXPECT_EQ(parseUpdateSettings(readTextFile(config.settingsPath, kMaxUpdateSettingsFileBytes)).remindUntil, kNow + 86400);
        // The last second of the day still hides the notice; at exactly 86400 seconds it shows
        // again.
        now = kNow + 86399;
        EXPECT_EQ(call("getUpdateCheckResult")["show"], false);
        now = kNow + 86400;
        EXPECT_EQ(call("getUpdateCheckResult")["show"], true);
    }
}

TEST_F(UpdateBindingsTest, SkipTakesOnlyAStringHoldingAValidVersion) {
    startAndFinish();
    // Surrounding spaces are dropped but the letter is kept: " v1.3 " is stored as "v1.3". Five
    // number parts, a text with an embedded null character and 100000 digits are refused, not
    // shortened. Nothing is converted to a string, so the number 1.3 is refused too.
    const struct {
        std::string arguments;
        const char* stored;  // the skip text afterwards; null: nothing written
        bool show;
    } cases[] = {
        {"[\"1.3.0\"]", "1.3.0", false},
        {"[\" v1.3 \"]", "v1.3", false},
        {"[\"2\", 5]", "2", false},
        {"[\"1.2.9\"]", "1.2.9", true},  // an older version skipped hides nothing newer
        {"[\"latest\"]", nullptr, true},
        {"[\"\"]", nullptr, true},
        {"[\"1.2.3.4.5\"]", nullptr, true},
        {"[\"1.3\\u0000\"]", nullptr, true},
        {"[\"" + std::string(100000, '1') + "\"]", nullptr, true},
        {"[]", nullptr, true},
        {"[1.3]", nullptr, true},
        {"[13]", nullptr, true},
        {"[1e308]", nullptr, true},
        {"[true]", nullptr, true},
        {"[null]", nullptr, true},
        {"[[\"1.3.0\"]]", nullptr, true},
        {"[{\"version\":\"1.3.0\"}]", nullptr, true},
        {"[5, \"1.3.0\"]", nullptr, true},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters, or a failure in the long case would print 100000 digits.
        SCOPED_TRACE(c.arguments.substr(0, 40));
        // Clears what the previous round's undo may have written, so the file's presence speaks
        // for this call alone.
        fs::remove(config.settingsPath);
        const Json reply = call("skipUpdateVersion", c.arguments);
        EXPECT_EQ(settingsWritten(), c.stored != nullptr);
        if (c.stored) {
            EXPECT_EQ(parseUpdateSettings(readTextFile(config.settingsPath, kMaxUpdateSettingsFileBytes)).skip, c.stored);
        }
        expectOffered(reply, c.show);
        // Undo the skip for the next case.
        checker->skipVersion("0");
    }
}

TEST_F(UpdateBindingsTest, ABuildWithoutAnUpdateHostSaysSoInEveryReply) {
    startAndFinish();
    Webview page;
    // A second set of bindings on the same checker. The loop calls both and gets different
    // canCheck values, so the flag belongs to the bindings and not to the checker's state.
    UpdateBindings withoutHost(*checker, false);
    withoutHost.Bind(&page);
    for (const char* name : kFunctions) {
        SCOPED_TRACE(name);
        const auto reply = callScript(page, name, "[true]");
        ASSERT_TRUE(reply);
        expectReplyShape(*reply);
        EXPECT_EQ((*reply)["canCheck"], false);
        EXPECT_EQ(call(name, "[true]")["canCheck"], true);
    }
}

TEST(UpdateBindingsOnTheProcessChecker, AnswerBeforeAnyControllerConfiguredIt) {
    // Nothing has initialised the process's checker in this program: no paths, nothing started.
    Webview webview;
    // Without arguments the bindings use the process's own checker instead of the fixture's.
    UpdateBindings bindings;
    bindings.Bind(&webview);
    for (const char* name : kFunctions) {
        SCOPED_TRACE(name);
        const auto reply = callScript(webview, name, "[true]");
        ASSERT_TRUE(reply);
        expectNothingOffered(*reply);
        EXPECT_EQ((*reply)["enabled"], true);
        EXPECT_EQ((*reply)["checked"], false);
        // The tests are built without an update host unless one was set.
        EXPECT_EQ((*reply)["canCheck"], *updateHostName() != '\0');
    }
}

TEST(UpdateCheckResultJson, FillsTheTextsOnlyForAnAvailableUpdate) {
    const UpdateCheckResult offered{false, true, true, false, "2.0", "https://x.org", "notes"};
    // Compares the exact text, so member names, their sorted order and the value types are all
    // fixed here.
    EXPECT_EQ(updateCheckResultJson(offered, true).dump(),
              R"({"canCheck":true,"checked":true,"downloadUrl":"https://x.org","enabled":false,"latestVersion":"2.0",)"
              R"("notes":"notes","show":false,"updateAvailable":true})");
    // Only the flag changes; version, address and notes are still filled in the copy. The empty
    // texts expected below thus follow from the flag, not from missing data.
    UpdateCheckResult notNewer = offered;
    notNewer.updateAvailable = false;
    EXPECT_EQ(updateCheckResultJson(notNewer, false).dump(),
              R"({"canCheck":false,"checked":true,"downloadUrl":"","enabled":false,"latestVersion":"","notes":"",)"
              R"("show":false,"updateAvailable":false})");
}

}  // namespace
}  // namespace BrevaneQZ::Testing
