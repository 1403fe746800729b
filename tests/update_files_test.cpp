// The update settings and cache files: their bytes, the readers' leniency, damaged files, the
// whole-file read and write, and random bytes through the readers.

#include "update/update_files.h"
#include "update/update_reply.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace BrevaneQZ {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

TEST(UpdateFileText, SplitLinesEndsLinesAtLfAndDropsEveryCr) {
    EXPECT_EQ(splitLines(""), Lines{});
    EXPECT_EQ(splitLines("a\r\nb"), (Lines{"a", "b"}));
    EXPECT_EQ(splitLines("a\n\nb\n"), (Lines{"a", "", "b"}));
    EXPECT_EQ(splitLines("\n"), (Lines{""}));
    EXPECT_EQ(splitLines("a\rb\r"), (Lines{"ab"}));
    EXPECT_EQ(splitLines("\r"), (Lines{""}));
    EXPECT_EQ(splitLines("a\0b"s), (Lines{"a\0b"s}));
}

TEST(UpdateFileText, ParseInt64TakesShortDecimalIntegersOnly) {
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"7", true, 7},
        {"+7", true, 7},
        {"-5", true, -5},
        {" \t12\r\n", true, 12},
        {"000000000000000042", true, 42},
        {"999999999999999999", true, 999999999999999999},
        {"-99999999999999999", true, -99999999999999999},
        {"1000000000000000000", false, 0},  // 19 digits
        {"", false, 0},
        {" ", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"12a", false, 0},
        {"1 2", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"+-1", false, 0},
        {"--1", false, 0},
        {"1.0", false, 0},
    };
    for (const auto& c : cases) {
        int64_t out = -12345;
        EXPECT_EQ(parseInt64(c.text, out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.value : -12345) << '"' << c.text << '"';
    }
    int64_t out = 3;
    EXPECT_FALSE(parseInt64("1\0"s, out));
    EXPECT_EQ(out, 3);
}

TEST(UpdateFileText, Int64TextIsPlainDecimal) {
    EXPECT_EQ(int64Text(0), "0");
    EXPECT_EQ(int64Text(1700000000), "1700000000");
    EXPECT_EQ(int64Text(-5), "-5");
    EXPECT_EQ(int64Text(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(int64Text(INT64_MAX), "9223372036854775807");
}

TEST(UpdateSettingsFile, WritesTheExactBytes) {
    EXPECT_EQ(formatUpdateSettings({}), "brevaneqz-update-settings 1\ncheck=1\nskip=\nremind_until=0\n");
    EXPECT_EQ(formatUpdateSettings({false, " V2.0 ", 1700086400}),
              "brevaneqz-update-settings 1\ncheck=0\nskip=V2.0\nremind_until=1700086400\n");
    // Only a valid version is written, and no reminder from before 1970.
    EXPECT_EQ(formatUpdateSettings({true, "latest", -5}),
              "brevaneqz-update-settings 1\ncheck=1\nskip=\nremind_until=0\n");
}

void expectSettings(const UpdateSettings& actual, const UpdateSettings& expected) {
    EXPECT_EQ(actual.check, expected.check);
    EXPECT_EQ(actual.skip, expected.skip);
    EXPECT_EQ(actual.remindUntil, expected.remindUntil);
}

TEST(UpdateSettingsFile, RoundTrips) {
    for (const UpdateSettings& settings : {UpdateSettings{}, UpdateSettings{false, "1.2.3.4", 1},
                                           UpdateSettings{true, "v10", 999999999999999999}}) {
        SCOPED_TRACE(formatUpdateSettings(settings));
        expectSettings(parseUpdateSettings(formatUpdateSettings(settings)), settings);
    }
}

TEST(UpdateSettingsFile, ReadsEachLineByItselfAndKeepsDefaultsForTheRest) {
    const struct {
        const char* name;
        std::string text;
        UpdateSettings expected;
    } cases[] = {
        {"empty", "", {}},
        {"blanks around key and value", "check = 0\n", {false, "", 0}},
        {"check yes ignored", "check=0\ncheck=yes\n", {false, "", 0}},
        {"check 2 ignored", "check=0\ncheck=2\n", {false, "", 0}},
        {"check empty ignored", "check=0\ncheck=\n", {false, "", 0}},
        {"later line overrides", "check=0\ncheck=1\n", {true, "", 0}},
        {"key case matters", "Check=0\n", {}},
        {"remind 0 ignored", "remind_until=7\nremind_until=0\n", {true, "", 7}},
        {"remind negative ignored", "remind_until=-5\n", {}},
        {"remind 19 digits ignored", "remind_until=1000000000000000000\n", {}},
        {"remind plus sign", "remind_until=+7\n", {true, "", 7}},
        {"remind not a number", "remind_until=soon\n", {}},
        {"skip invalid ignored", "skip=1.2\nskip=1.2.3.4.5\nskip=latest\n", {true, "1.2", 0}},
        {"skip trimmed", "skip=  V2.0 \t\n", {true, "V2.0", 0}},
        {"skip empty ignored", "skip=1.2\nskip=\n", {true, "1.2", 0}},
        {"no header", "check=0\nskip=3\nremind_until=9\n", {false, "3", 9}},
        {"CRLF line ends", "brevaneqz-update-settings 1\r\ncheck=0\r\nskip=3\r\nremind_until=9\r\n", {false, "3", 9}},
        {"no final line end", "check=0\nremind_until=9", {false, "", 9}},
        {"other header", "some-other-file 2\ncheck=0\n", {false, "", 0}},
        {"unknown keys and junk", "colour=red\n=\n==\n\x01\xFF\ncheck=0=1\nskip\ncheck=0\n", {false, "", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSettings(parseUpdateSettings(c.text), c.expected);
    }
}

TEST(UpdateCacheFile, WritesTheExactBytesWithTheBodyOnOneLine) {
    EXPECT_EQ(formatUpdateCache({1700000000, 200, R"({"version":"1.3"})"}),
              "brevaneqz-update-cache 1\nfetched=1700000000\nstatus=200\nbody={\"version\":\"1.3\"}\n");
    EXPECT_EQ(formatUpdateCache({1, 404, ""}), "brevaneqz-update-cache 1\nfetched=1\nstatus=404\nbody=\n");
    EXPECT_EQ(formatUpdateCache({-3, 200, "{\r\n\"a\":1}\n"}),
              "brevaneqz-update-cache 1\nfetched=-3\nstatus=200\nbody={  \"a\":1} \n");
}

TEST(UpdateCacheFile, RoundTripsBodiesWithEqualsSignsBlanksAndLineEnds) {
    for (const std::string& body : {""s, R"({"version":"1.3","notes":"a=b"})"s, "  spaced  "s, "x\0y"s}) {
        UpdateCacheRecord read;
        ASSERT_TRUE(parseUpdateCache(formatUpdateCache({1700000000, 200, body}), read));
        EXPECT_EQ(read.fetched, 1700000000);
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.body, body);
    }
    UpdateCacheRecord read;
    ASSERT_TRUE(parseUpdateCache(formatUpdateCache({5, 200, "{\r\n\"a\":1}"}), read));
    EXPECT_EQ(read.body, "{  \"a\":1}");
}

TEST(UpdateCacheFile, AcceptsOnlyAWholeCacheOfACacheableStatus) {
    const struct {
        const char* name;
        std::string text;
        bool valid;
        UpdateCacheRecord expected;
    } cases[] = {
        {"written form", "brevaneqz-update-cache 1\nfetched=10\nstatus=200\nbody={}\n", true, {10, 200, "{}"}},
        {"header with blanks", " \tbrevaneqz-update-cache 1 \t\nfetched=10\nstatus=204\n", true, {10, 204, ""}},
        {"404 with empty body", "brevaneqz-update-cache 1\nfetched=10\nstatus=404\nbody=\n", true, {10, 404, ""}},
        {"no body line", "brevaneqz-update-cache 1\nstatus=200\nfetched=10\n", true, {10, 200, ""}},
        {"body untrimmed with equals", "brevaneqz-update-cache 1\nfetched=10\nstatus=200\nbody= a=b \n", true,
         {10, 200, " a=b "}},
        {"CRLF", "brevaneqz-update-cache 1\r\nfetched=10\r\nstatus=200\r\nbody={}\r\n", true, {10, 200, "{}"}},
        {"later lines override", "brevaneqz-update-cache 1\nfetched=10\nfetched=11\nstatus=500\nstatus=200\n"
                                 "body=a\nbody=b\n", true, {11, 200, "b"}},
        {"rejected value keeps the earlier", "brevaneqz-update-cache 1\nfetched=10\nfetched=0\nstatus=200\n"
                                             "status=700\n", true, {10, 200, ""}},
        {"blanks around keys", "brevaneqz-update-cache 1\n fetched = 10 \n status =200\n body =x\n", true,
         {10, 200, "x"}},
        {"empty", "", false, {}},
        {"header version 2", "brevaneqz-update-cache 2\nfetched=10\nstatus=200\n", false, {}},
        {"settings header", "brevaneqz-update-settings 1\nfetched=10\nstatus=200\n", false, {}},
        {"header not first", "\nbrevaneqz-update-cache 1\nfetched=10\nstatus=200\n", false, {}},
        {"status 500", "brevaneqz-update-cache 1\nfetched=10\nstatus=500\n", false, {}},
        {"status 302", "brevaneqz-update-cache 1\nfetched=10\nstatus=302\n", false, {}},
        {"status 600", "brevaneqz-update-cache 1\nfetched=10\nstatus=600\n", false, {}},
        {"status missing", "brevaneqz-update-cache 1\nfetched=10\nbody={}\n", false, {}},
        {"fetched missing", "brevaneqz-update-cache 1\nstatus=200\nbody={}\n", false, {}},
        {"fetched 0", "brevaneqz-update-cache 1\nfetched=0\nstatus=200\n", false, {}},
        {"fetched negative", "brevaneqz-update-cache 1\nfetched=-3\nstatus=200\n", false, {}},
        {"fetched 19 digits", "brevaneqz-update-cache 1\nfetched=1000000000000000000\nstatus=200\n", false, {}},
        {"fetched not a number", "brevaneqz-update-cache 1\nfetched=yesterday\nstatus=200\n", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateCacheRecord record{77, 777, "untouched"};
        EXPECT_EQ(parseUpdateCache(c.text, record), c.valid);
        const UpdateCacheRecord expected = c.valid ? c.expected : UpdateCacheRecord{77, 777, "untouched"};
        EXPECT_EQ(record.fetched, expected.fetched);
        EXPECT_EQ(record.status, expected.status);
        EXPECT_EQ(record.body, expected.body);
    }
}

TEST(UpdateCacheFile, CachesTwoHundredsAndNotFoundOnly) {
    for (int32_t status : {200, 201, 299, 404}) EXPECT_TRUE(isCacheableStatus(status)) << status;
    for (int32_t status : {0, 199, 300, 304, 400, 403, 405, 500, 503}) EXPECT_FALSE(isCacheableStatus(status)) << status;
}

class UpdateFilesOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("brevaneqz-update-files-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    fs::path dir;
};

TEST_F(UpdateFilesOnDisk, WriteCreatesTheFoldersAndWritesTheBytesUnchanged) {
    const fs::path path = dir / "Documents" / "BrevaneQZ" / "update-settings.txt";
    const std::string text = formatUpdateSettings({false, "2.0", 12});
    writeTextFile(path.string(), text);
    EXPECT_EQ(contents(path), text);  // LF stays LF on every system
    EXPECT_EQ(readTextFile(path.string(), kMaxUpdateSettingsFileBytes), text);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    writeTextFile(path.string(), "shorter\n");
    EXPECT_EQ(contents(path), "shorter\n");
}

TEST_F(UpdateFilesOnDisk, EmptyPathsReadNothingAndWriteNothing) {
    EXPECT_EQ(readTextFile("", kMaxUpdateSettingsFileBytes), "");
    writeTextFile("", "x");
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(UpdateFilesOnDisk, ReadsAtMostTheSizeLimit) {
    const fs::path path = dir / "update-cache.txt";
    put(path, std::string(kMaxUpdateSettingsFileBytes, 'a'));
    EXPECT_EQ(readTextFile(path.string(), kMaxUpdateSettingsFileBytes).size(), kMaxUpdateSettingsFileBytes);
    put(path, std::string(kMaxUpdateSettingsFileBytes + 1, 'a'));
    EXPECT_EQ(readTextFile(path.string(), kMaxUpdateSettingsFileBytes), "");
    EXPECT_EQ(readTextFile((dir / "missing.txt").string(), kMaxUpdateSettingsFileBytes), "");
    EXPECT_EQ(readTextFile(dir.string(), kMaxUpdateSettingsFileBytes), "");
}

// The cache holds every reply the checker accepts: the largest, with the longest fetch time the
// reader takes, is written and read back; one byte more is no cache, however short the rest.
TEST_F(UpdateFilesOnDisk, TheLargestAcceptedReplyIsCachedAndReadBack) {
    const fs::path path = dir / "update-cache.txt";
    const std::string head = R"({"version":"2","notes":")";
    std::string body = head;
    body.append(kMaxUpdateReplyBytes - head.size() - 2, 'n');
    body += "\"}";
    ASSERT_EQ(body.size(), kMaxUpdateReplyBytes);
    constexpr int64_t kLongestFetched = 999999999999999999;
    const std::string text = formatUpdateCache({kLongestFetched, 200, body});
    EXPECT_EQ(text.size(), kMaxUpdateCacheFileBytes);
    writeTextFile(path.string(), text);
    UpdateCacheRecord record;
    ASSERT_TRUE(parseUpdateCache(readTextFile(path.string(), kMaxUpdateCacheFileBytes), record));
    EXPECT_EQ(record.fetched, kLongestFetched);
    EXPECT_EQ(record.body, body);

    body.insert(body.begin() + static_cast<std::ptrdiff_t>(head.size()), 'n');
    UpdateCacheRecord untouched;
    writeTextFile(path.string(), formatUpdateCache({kLongestFetched, 200, body}));
    EXPECT_EQ(readTextFile(path.string(), kMaxUpdateCacheFileBytes), "");
    EXPECT_FALSE(parseUpdateCache(formatUpdateCache({10, 200, body}), untouched));
    EXPECT_EQ(untouched.body, "");
}

TEST_F(UpdateFilesOnDisk, AFailedWriteLeavesThePreviousFile) {
    const fs::path path = dir / "update-settings.txt";
    put(path, "check=0\n");
    // Folders at every temporary name make the write fail.
    for (int attempt = 1; attempt <= Platform::kReplaceFileAttempts; ++attempt)
        fs::create_directory(Platform::replaceFileTemporaryName(path.string(), attempt));
    writeTextFile(path.string(), formatUpdateSettings({}));
    EXPECT_EQ(contents(path), "check=0\n");
}

// Random bytes, and written files with bytes changed, never break the readers, and whatever they
// accept obeys the file rules.
TEST(UpdateFilesFuzz, DamagedFilesAreReadSafely) {
    std::mt19937 random(99);
    const std::string settings = formatUpdateSettings({false, "1.2.3", 1700000000});
    const std::string cache = formatUpdateCache({1700000000, 200, R"({"version":"1.3","notes":"a=b"})"});
    const char alphabet[] = "=\n\r \t0123456789+-.vVcheckskipremind_untilfetchedstatusbody";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        if (round % 3 == 0) {
            text.resize(random() % 160);
            for (char& c : text) c = static_cast<char>(random());
        } else if (round % 3 == 1) {
            text.resize(random() % 160);
            for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
        } else {
            text = random() % 2 ? settings : cache;
            for (int edits = 1 + random() % 4; edits > 0; --edits) {
                const std::size_t at = random() % text.size();
                if (random() % 2) text[at] = static_cast<char>(random());
                else text.erase(at, 1 + random() % 8);
                if (text.empty()) text.push_back('\n');
            }
        }
        SCOPED_TRACE(testing::PrintToString(text));
        const UpdateSettings s = parseUpdateSettings(text);
        EXPECT_TRUE(s.skip.empty() || (isValidVersion(s.skip) && s.skip == trimAscii(s.skip)));
        EXPECT_GE(s.remindUntil, 0);
        expectSettings(parseUpdateSettings(formatUpdateSettings(s)), s);

        UpdateCacheRecord record;
        if (parseUpdateCache(text, record)) {
            EXPECT_GT(record.fetched, 0);
            EXPECT_TRUE(isCacheableStatus(record.status));
            EXPECT_EQ(record.body.find('\n'), std::string::npos);
            UpdateCacheRecord again;
            ASSERT_TRUE(parseUpdateCache(formatUpdateCache(record), again));
            EXPECT_EQ(again.body, record.body);
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace BrevaneQZ
