/*
 * Drives the web view's message protocol without a real browser: a JSON call goes into
 * handleMessage, the bound handler runs, and the script that resolves the page's promise comes
 * back as text. A message without a usable id or a bound method yields an empty text. Wrong
 * arguments or a throwing handler yield null instead, since the id is known and the promise would
 * otherwise stay open. The fixture's "echo" handler records what it receives, which lets the tests
 * tell whether it ran. The last tests cover scripts sent to an attached browser and the harness's
 * own reading of answers.
 */
#include "webview_harness.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace BrevaneQZ {
namespace {

using Json = nlohmann::json;
using Testing::callScript;
using Testing::replyOfAnswer;

class WebviewProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        webview.BindScriptFunction("echo", [this](Webview* view, int64_t sequence, const std::string& name,
                                                  const Json& args) {
            seenView = view;
            seenSequence = sequence;
            seenName = name;
            ++calls;
            return args;
        });
    }
    Webview webview;
    Webview* seenView = nullptr;
    // Negative ids are refused, so -1 can only mean that the handler has not run.
    int64_t seenSequence = -1;
    std::string seenName;
    int calls = 0;
};

TEST_F(WebviewProtocol, AnswersACallWithTheScriptThatResolvesItsPromise) {
    const auto answer = webview.handleMessage(R"({"id":7,"method":"echo","params":[1,"two",[3]]})");
    // The reply stands in the script as compact JSON, and the entry is deleted once resolved, so
    // window._rpc does not grow with each call.
    EXPECT_EQ(answer, R"(window._rpc[7].resolve([1,"two",[3]]); delete window._rpc[7])");
    EXPECT_EQ(seenView, &webview);
    EXPECT_EQ(seenSequence, 7);
    EXPECT_EQ(seenName, "echo");
}

TEST_F(WebviewProtocol, MessagesThatAreNoCallGetNoAnswerAndRunNothing) {
    // 9007199254740992 is 2 to the power of 53, from where a script's numbers no longer tell n
    // from n + 1, so an answer could reach the wrong promise. 1e400 exceeds the range of a double
    // altogether.
    const char* messages[] = {
        "",
        "not json",
        R"({"id":1,"method":"echo","params":[1])",          // cut short
        R"([1,"echo",[]])",                                  // not an object
        R"({"method":"echo","params":[]})",                  // no id
        R"({"id":"1","method":"echo","params":[]})",         // id as text
        R"({"id":1.5,"method":"echo","params":[]})",         // fractional id
        R"({"id":-1,"method":"echo","params":[]})",          // negative id
        R"({"id":9007199254740992,"method":"echo","params":[]})",  // beyond a script's whole numbers
        R"({"id":1e400,"method":"echo","params":[]})",
        R"({"id":null,"method":"echo","params":[]})",
        R"({"id":1,"params":[]})",                           // no method
        R"({"id":1,"method":7,"params":[]})",                // method not text
        R"({"id":1,"method":"missing","params":[]})",        // nothing bound under that name
        "{\"id\":1,\"method\":\"ech\xff\",\"params\":[]}",   // invalid UTF-8 in the message
    };
    for (const char* message : messages) {
        EXPECT_EQ(webview.handleMessage(message), "") << message;
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(WebviewProtocol, ArgumentsThatAreNoArrayAnswerNullWithoutRunningTheFunction) {
    // The last case has no "params" at all; its unrelated key only keeps the JSON valid after the
    // comma.
    for (const char* params : {R"("params":{"a":1})", R"("params":"x")", R"("params":null)", R"("x":0)"}) {
        const auto answer = webview.handleMessage(std::string(R"({"id":3,"method":"echo",)") + params + "}");
        EXPECT_EQ(answer, "window._rpc[3].resolve(null); delete window._rpc[3]") << params;
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(WebviewProtocol, RepliesAreAsciiScriptTextWhateverTheyHold) {
    struct Case {
        Json reply;
        const char* expected;
    };
    const Case cases[] = {
        {"quote \" backslash \\ end", R"("quote \" backslash \\ end")"},
        {"line\nsep\u2028para\u2029", R"("line\nsep\u2028para\u2029")"},
        {"J\u00fcrgen \u4e2d", R"("J\u00fcrgen \u4e2d")"},
        {std::string("bad \xff\xfe bytes"), R"("bad \ufffd\ufffd bytes")"},
        {"</script><script>", R"("</script><script>")"},
    };
    for (const auto& c : cases) {
        // Each round replaces the handler of the round before, so the captured reference to c is
        // used only while c is current.
        webview.BindScriptFunction("reply", [&c](Webview*, int64_t, const std::string&, const Json&) {
            return c.reply;
        });
        const auto answer = webview.handleMessage(R"({"id":1,"method":"reply","params":[]})");
        EXPECT_EQ(answer, std::string("window._rpc[1].resolve(") + c.expected + "); delete window._rpc[1]");
        // Read as unsigned: where char is signed, a byte from 0x80 on would be negative and pass
        // the check.
        for (unsigned char byte : answer) EXPECT_LT(byte, 0x80);
    }
}

TEST_F(WebviewProtocol, AThrowingHandlerAnswersNull) {
    webview.BindScriptFunction("fails", [](Webview*, int64_t, const std::string&, const Json& args) -> Json {
        // The two calls below fail in different ways: the default "[]" throws here, while "[1]"
        // gets past and fails at index 5.
        if (args.empty()) throw std::runtime_error("no arguments");
        return args.at(5);  // nlohmann throws out_of_range
    });
    // Compares with an actual null reply; a call left unanswered would give an empty optional,
    // which is not equal to it.
    EXPECT_EQ(callScript(webview, "fails"), Json(nullptr));
    EXPECT_EQ(callScript(webview, "fails", "[1]"), Json(nullptr));
}

TEST_F(WebviewProtocol, ALaterBindingReplacesTheHandlerAndKeepsTheNameOrder) {
    webview.BindScriptFunction("second", [](Webview*, int64_t, const std::string&, const Json&) { return 2; });
    webview.BindScriptFunction("echo", [](Webview*, int64_t, const std::string&, const Json&) { return "new"; });
    EXPECT_EQ(callScript(webview, "echo", "[1]"), Json("new"));
    // "echo" was bound first, in SetUp, and keeps its place although its handler was replaced
    // after "second" was bound.
    EXPECT_EQ(webview.boundNames(), (std::vector<std::string>{"echo", "second"}));
}

TEST_F(WebviewProtocol, AHandlerMayRebindItsOwnNameWhileItRuns) {
    webview.BindScriptFunction("once", [](Webview* view, int64_t, const std::string& name, const Json&) {
        // Replaces the handler that is running at this moment. Its function object and the name it
        // got by reference have to survive until it returns, so the web view must not call it in a
        // way that lets the new binding destroy it.
        view->BindScriptFunction(name, [](Webview*, int64_t, const std::string&, const Json&) { return 2; });
        return 1;
    });
    EXPECT_EQ(callScript(webview, "once"), Json(1));
    EXPECT_EQ(callScript(webview, "once"), Json(2));
}

TEST_F(WebviewProtocol, StartupScriptDefinesEveryBoundName) {
    webview.BindScriptFunction("getQzMeters", [](Webview*, int64_t, const std::string&, const Json&) { return 0; });
    const auto script = webview.startupScript();
    EXPECT_NE(script.find(R"(["echo","getQzMeters"])"), std::string::npos) << script;
    EXPECT_NE(script.find("window._rpc"), std::string::npos);
}

TEST(WebviewPage, ScriptsReachTheBrowserOnlyWhileOneIsAttached) {
    Webview webview;
    Testing::RecordingBrowser browser;
    // Without a browser the script is dropped, not queued: the count of one at the end would show
    // it if it were sent after setBrowser.
    webview.EvaluateScript("lost();");
    EXPECT_EQ(webview.BrowserWindowHandle(), nullptr);
    webview.setBrowser(&browser);
    browser.window = &browser;
    EXPECT_EQ(webview.BrowserWindowHandle(), &browser);
    webview.CallPageFunction("notifyParameterChange", Json{{"id", 100}, {"name", "a\u2028b"}});
    webview.setBrowser(nullptr);
    webview.EvaluateScript("lost();");
    ASSERT_EQ(browser.scripts.size(), 1u);
    // The function is looked up by its quoted name and called only if it exists, so a page that
    // does not define it sees no error.
    EXPECT_EQ(browser.scripts[0],
              R"((function(f){if(typeof f==='function')f({"id":100,"name":"a\u2028b"});})(window["notifyParameterChange"]);)");
}

TEST(WebviewHarness, ReadsTheReplyBackFromAnAnswer) {
    EXPECT_EQ(replyOfAnswer(R"(window._rpc[2].resolve({"a":[1,2]}); delete window._rpc[2])"), (Json{{"a", {1, 2}}}));
    // Text that is no answer gives an empty optional, distinct from an answer that holds null.
    EXPECT_FALSE(replyOfAnswer("nothing").has_value());
}

}  // namespace
}  // namespace BrevaneQZ
