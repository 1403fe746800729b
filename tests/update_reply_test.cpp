// The update host's reply: the version grammar and order, the URL and notes rules, the reply
// validation on a table of good and bad replies, and random bytes through the parser.

#include "update/update_reply.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace std::string_literals;

TEST(UpdateText, TrimAsciiRemovesOnlySpaceTabCrAndLf) {
    EXPECT_EQ(trimAscii(" \t\r\n1.2\n\r\t "), "1.2");
    EXPECT_EQ(trimAscii(" \t "), "");
    EXPECT_EQ(trimAscii("\v1\f"), "\v1\f");
    EXPECT_EQ(trimAscii("\0 1"s), "\0 1"s);
    EXPECT_EQ(trimAscii("a b"), "a b");
}

TEST(UpdateVersion, AcceptsOneToFourComponentsOfUpToNineDigits) {
    const struct {
        const char* text;
        std::vector<uint32_t> components;
    } valid[] = {
        {"1", {1}},
        {"1.2.3.4", {1, 2, 3, 4}},
        {"01.002", {1, 2}},
        {" \tV10.0.1\r\n", {10, 0, 1}},
        {"v2", {2}},
        {"999999999.0", {999999999, 0}},
    };
    for (const auto& c : valid) {
        std::vector<uint32_t> components{7, 7, 7, 7, 7};
        EXPECT_TRUE(parseVersion(c.text, components)) << c.text;
        EXPECT_EQ(components, c.components) << c.text;
        EXPECT_TRUE(isValidVersion(c.text)) << c.text;
    }
}

TEST(UpdateVersion, RefusesEverythingElse) {
    for (const char* text : {"", " ", "v", "V", "vv1", "1.", ".1", "1..2", "1.2.3.4.5", "1.2-beta", "1 .2", "1. 2",
                             "1234567890", "1.0000000000", "-1", "+1", "1.2a", "x1", "1,2", "v 1", "１"}) {
        std::vector<uint32_t> components;
        EXPECT_FALSE(parseVersion(text, components)) << '"' << text << '"';
        EXPECT_FALSE(isValidVersion(text)) << '"' << text << '"';
    }
    EXPECT_FALSE(isValidVersion("1\0"s));
}

TEST(UpdateVersion, ComparesComponentWiseWithMissingOnesAsZero) {
    const struct {
        const char* candidate;
        const char* reference;
        bool newer;
    } cases[] = {
        {"1.2", "1.2.0.0", false},   {"1.2.0.0", "1.2", false},  {"1.10", "1.9", true},
        {"1.9", "1.10", false},      {"2", "1.99.99.99", true},  {"1.2.0.1", "1.2", true},
        {"V1.3", "1.2.0.0", true},   {"001.3", "1.2", true},     {"1.2.0.0", "1.2.0.0", false},
        {"999999999", "999999998.999999999", true},
        {"1.3-beta", "1.2", false},  {"1.3", "", false},         {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isNewerVersion(c.candidate, c.reference), c.newer) << c.candidate << " vs " << c.reference;
}

TEST(UpdateDownloadUrl, AcceptsOnlyHttpsUrlsOfPrintableBytes) {
    const std::string longest = "https://example.org/" + std::string(2048 - 20, 'a');
    const struct {
        std::string url;
        bool acceptable;
    } cases[] = {
        {"https://example.org/download", true},
        {"HTTPS://EXAMPLE.ORG/Download", true},
        {"https://x", true},
        {"https://example.org/caf\xC3\xA9", true},
        {longest, true},
        {longest + "a", false},
        {"https://", false},
        {"", false},
        {"http://example.org/", false},
        {"http://x", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"https:/example.org", false},
        {" https://example.org", false},
        {"https://example.org/a b", false},
        {"https://example.org/a\tb", false},
        {"https://example.org/\x7F", false},
        {"https://example.org/\n", false},
        {"https://example.org/\0"s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAcceptableDownloadUrl(c.url), c.acceptable) << c.url;
}

TEST(UpdateReleaseNotes, CollapsesSeparatorsToSingleInnerSpaces) {
    EXPECT_EQ(sanitizeReleaseNotes(" \t Faster\r\nmeters.\x01\x7F New  style. \n"), "Faster meters. New style.");
    EXPECT_EQ(sanitizeReleaseNotes("\0a\0\0b\0"s), "a b");
    EXPECT_EQ(sanitizeReleaseNotes("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(sanitizeReleaseNotes(" \r\n\t"), "");
}

TEST(UpdateReleaseNotes, CutsAtFiveHundredBytesBetweenCharacters) {
    EXPECT_EQ(sanitizeReleaseNotes(std::string(600, 'a')), std::string(500, 'a'));
    EXPECT_EQ(sanitizeReleaseNotes(std::string(500, 'a')), std::string(500, 'a'));
    // Byte 500 is the second byte of "é": the whole character goes.
    EXPECT_EQ(sanitizeReleaseNotes(std::string(499, 'a') + "\xC3\xA9" + "bbb"), std::string(499, 'a'));
    // Byte 500 begins "é": it goes, the bytes before it stay.
    EXPECT_EQ(sanitizeReleaseNotes(std::string(500, 'a') + "\xC3\xA9"), std::string(500, 'a'));
    // A three-byte character over the cut.
    EXPECT_EQ(sanitizeReleaseNotes(std::string(498, 'a') + "\xE2\x82\xAC" + "z"), std::string(498, 'a'));
    // A space that ends up last after the cut is removed.
    EXPECT_EQ(sanitizeReleaseNotes(std::string(499, 'a') + " bcd"), std::string(499, 'a'));
    // Separators that collapse count once towards the limit.
    EXPECT_EQ(sanitizeReleaseNotes(std::string(300, 'a') + std::string(400, '\n') + std::string(199, 'b')),
              std::string(300, 'a') + " " + std::string(199, 'b'));
}

TEST(UpdateReplyJson, JsonStringOrReadsOnlyStringMembersOfObjects) {
    const nlohmann::json object = {{"version", "1.3"}, {"n", 1.3}, {"a", {"1.3"}}, {"o", {{"version", "1.3"}}}};
    EXPECT_EQ(jsonStringOr(object, "version"), "1.3");
    EXPECT_EQ(jsonStringOr(object, "Version"), "");
    EXPECT_EQ(jsonStringOr(object, "n"), "");
    EXPECT_EQ(jsonStringOr(object, "a"), "");
    EXPECT_EQ(jsonStringOr(object, "o"), "");
    EXPECT_EQ(jsonStringOr(object, "missing"), "");
    EXPECT_EQ(jsonStringOr(nlohmann::json::array({"version"}), "version"), "");
    EXPECT_EQ(jsonStringOr(nlohmann::json("version"), "version"), "");
}

struct ReplyCase {
    const char* name;
    std::string body;
    UpdateInfo expected;
};

TEST(UpdateReply, ValidatesEachMember) {
    const std::string notes600(600, 'n');
    const ReplyCase cases[] = {
        {"full reply", R"({"version":"1.3.0","url":"https://example.org/get","notes":"Faster."})",
         {true, "1.3.0", "https://example.org/get", "Faster."}},
        {"blanks around the value", " \n\t{\"version\" : \" V2.0 \"}\r\n ", {true, "V2.0", "", ""}},
        {"version only", R"({"version":"2"})", {true, "2", "", ""}},
        {"other members passed over", R"({"version":"2","size":5,"url":"https://x","extra":{"a":[1]}})",
         {true, "2", "https://x", ""}},
        {"url trimmed", R"({"version":"2","url":"  https://example.org/a  "})", {true, "2", "https://example.org/a", ""}},
        {"url of letters kept as sent", R"({"version":"2","url":"HTTPS://Example.org"})",
         {true, "2", "HTTPS://Example.org", ""}},
        {"http url dropped", R"({"version":"2","url":"http://example.org/get","notes":"n"})", {true, "2", "", "n"}},
        {"url with a blank dropped", R"({"version":"2","url":"https://example.org/a b"})", {true, "2", "", ""}},
        {"url of another type dropped", R"({"version":"2","url":["https://x"]})", {true, "2", "", ""}},
        {"notes of another type dropped", R"({"version":"2","notes":7})", {true, "2", "", ""}},
        {"notes with escapes", R"({"version":"2","notes":"a\nb\tc\u0000d \u00e9"})", {true, "2", "", "a b c d \xC3\xA9"}},
        {"long notes cut", "{\"version\":\"2\",\"notes\":\"" + notes600 + "\"}", {true, "2", "", std::string(500, 'n')}},
        {"duplicate member: the last counts", R"({"version":"1.0","version":"3.0"})", {true, "3.0", "", ""}},
        {"escaped version", R"({"version":"\u0031.\u0032"})", {true, "1.2", "", ""}},
        // Nothing from a reply without a valid version.
        {"empty body", "", {}},
        {"not JSON", "version=1.3", {}},
        {"JSON array", R"([{"version":"1.3"}])", {}},
        {"JSON string", R"("1.3")", {}},
        {"JSON null", "null", {}},
        {"JSON followed by more text", R"({"version":"1.3"} x)", {}},
        {"two objects", R"({"version":"1.3"}{"version":"1.4"})", {}},
        {"a comment", R"({"version":"1.3"} // latest)", {}},
        {"truncated", R"({"version":"1.3")", {}},
        {"version as a number", R"({"version":1.3,"url":"https://x","notes":"n"})", {}},
        {"version missing", R"({"url":"https://x","notes":"n"})", {}},
        {"version of other case", R"({"Version":"1.3"})", {}},
        {"invalid version", R"({"version":"1.3-beta","url":"https://x"})", {}},
        {"empty version", R"({"version":""})", {}},
        {"invalid UTF-8 in a string", "{\"version\":\"2\",\"notes\":\"\xC3\"}", {}},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"2\"}", {true, "2", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateInfo info = parseUpdateReply(c.body);
        EXPECT_EQ(info.ok, c.expected.ok);
        EXPECT_EQ(info.version, c.expected.version);
        EXPECT_EQ(info.url, c.expected.url);
        EXPECT_EQ(info.notes, c.expected.notes);
    }
}

TEST(UpdateReply, OnlyA2xxStatusIsRead) {
    const std::string body = R"({"version":"9.0"})";
    for (int32_t status : {200, 203, 299}) EXPECT_TRUE(updateInfoFromReply(status, body).ok) << status;
    for (int32_t status : {0, 199, 300, 304, 404, 500, -200}) {
        const UpdateInfo info = updateInfoFromReply(status, body);
        EXPECT_FALSE(info.ok) << status;
        EXPECT_EQ(info.version, "") << status;
    }
}

// Whatever comes in, nothing is thrown, and what is kept obeys the rules and stays valid UTF-8, so
// the page's JSON answer can always be written.
void expectSoundInfo(const UpdateInfo& info) {
    if (!info.ok) {
        EXPECT_EQ(info.version + info.url + info.notes, "");
        return;
    }
    EXPECT_TRUE(isValidVersion(info.version));
    EXPECT_TRUE(info.url.empty() || isAcceptableDownloadUrl(info.url));
    EXPECT_LE(info.notes.size(), kMaxReleaseNotesBytes);
    EXPECT_NO_THROW((void)nlohmann::json({info.version, info.url, info.notes}).dump());
}

TEST(UpdateReplyFuzz, RandomBytesAndDamagedRepliesAreRefusedOrSound) {
    std::mt19937 random(1234);
    const std::string good =
        R"({"version":"1.3.0","url":"https://example.org/get","notes":"Faster meters, caf\u00e9 \u20ac"})";
    const char alphabet[] = "{}[]\":,.0123456789vV \t\r\n\\u\xC3\xA9\x80\xFF" "abcnotesurlversiontrue";
    for (int round = 0; round < 20000; ++round) {
        std::string body;
        switch (round % 3) {
            case 0: {  // random bytes
                body.resize(random() % 200);
                for (char& c : body) c = static_cast<char>(random());
                break;
            }
            case 1: {  // random JSON-ish text
                body.resize(random() % 200);
                for (char& c : body) c = alphabet[random() % (sizeof alphabet - 1)];
                break;
            }
            default: {  // a good reply with a few bytes changed, cut or repeated
                body = good;
                for (int edits = 1 + random() % 4; edits > 0; --edits) {
                    const std::size_t at = random() % body.size();
                    switch (random() % 3) {
                        case 0: body[at] = static_cast<char>(random()); break;
                        case 1: body.resize(at); break;
                        default: body.insert(at, body.substr(at, random() % 16)); break;
                    }
                    if (body.empty()) body.push_back('{');
                }
            }
        }
        SCOPED_TRACE(testing::PrintToString(body));
        UpdateInfo info;
        ASSERT_NO_THROW(info = parseUpdateReply(body));
        expectSoundInfo(info);
        if (HasFailure()) return;
    }
}

TEST(UpdateReplyFuzz, DeepNestingAndLongTextsStayWithinLimits) {
    const std::size_t depth = kMaxUpdateReplyBytes / 2;
    EXPECT_FALSE(parseUpdateReply(std::string(depth, '[') + std::string(depth, ']')).ok);
    EXPECT_FALSE(parseUpdateReply(std::string(kMaxUpdateReplyBytes, '[')).ok);
    const UpdateInfo info = parseUpdateReply("{\"version\":\"1\",\"url\":\"https://" + std::string(60000, 'u') +
                                             "\",\"notes\":\"" + std::string(60000, 'n') + "\"}");
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.url, "");
    EXPECT_EQ(info.notes.size(), kMaxReleaseNotesBytes);
}

}  // namespace
}  // namespace BrevaneQZ
