// The update checker's rules with a fake update host, a fake clock and workers the test joins:
// once per process, the one-day cache, the off switch, remind later and skip version.

#include "fake_update_host.h"

#include "update/update_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace BrevaneQZ {
namespace {

namespace fs = std::filesystem;
using Testing::FakeUpdateHost;
using Testing::kNewerReply;
using Testing::kNow;

// A second UpdateChecker built from environment() stands for the next start of the program: it
// shares the folder, host, clock and workers with the first but has made no check of its own.
class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = Testing::freshTestFolder("brevaneqz-update-checker-test-");
        config = Testing::updateConfigIn(dir);
        checker = std::make_unique<UpdateChecker>(environment());
    }
    void TearDown() override {
        // Lets go of a held worker before the join, which would otherwise wait for it without end.
        // The folder is removed once no worker can write to it.
        host.release();
        joinWorkers();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The callables capture the fixture, so a checker built from them must not outlive it. Tests
    // that create one in a loop join its worker before the round ends.
    UpdateCheckEnvironment environment() {
        UpdateCheckEnvironment e;
        e.fetch = [this](const std::string& path) { return host.get(path); };
        e.now = [this] { return now.load(); };
        e.startWorker = [this](void (*routine)(void*), void* argument) { return workers.start(routine, argument); };
        return e;
    }
    void joinWorkers() { workers.joinAll(); }
    // Counts the workers started since the last join: after initializeAndFinish it is 0 again, so
    // a later 0 means that no further worker was started. Read it before joinWorkers, not after.
    int workerCount() { return workers.count(); }
    // Initialises and waits until the check has its result.
    UpdateCheckResult initializeAndFinish() {
        // initialize returns while the worker may still be asking; only after the join is the
        // result settled.
        checker->initialize(config);
        joinWorkers();
        return checker->result();
    }
    void writeSettings(const UpdateSettings& settings) {
        // The test folder does not exist at first, and some tests take its absence as the sign
        // that nothing was written. Helpers that write therefore create it themselves.
        fs::create_directories(dir);
        // Binary mode keeps the line ends as formatted on each platform. The temporary stream
        // closes at the end of the statement, so the file is complete before a checker reads it.
        std::ofstream(config.settingsPath, std::ios::binary) << formatUpdateSettings(settings);
    }
    void writeCache(const UpdateCacheRecord& record) {
        fs::create_directories(dir);
        std::ofstream(config.cachePath, std::ios::binary) << formatUpdateCache(record);
    }
    // A file that is missing gives an empty string, which then fails the comparison with the
    // expected text.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
    UpdateCheckConfig config;
    FakeUpdateHost host;
    // Atomic because a worker may read the clock while the test thread moves it.
    std::atomic<int64_t> now{kNow};
    Testing::JoinedWorkers workers;
    // Declared last and so destroyed first, while the host, clock and workers behind its callables
    // still exist.
    std::unique_ptr<UpdateChecker> checker;
};

// enabled is left out, since this state occurs both with checking off and while a worker is still
// asking.
void expectNothingYet(const UpdateCheckResult& result) {
    EXPECT_FALSE(result.checked);
    EXPECT_FALSE(result.updateAvailable);
    EXPECT_FALSE(result.show);
}

// Says nothing about show, because the offer must also survive when the notice is hidden, as after
// turning checking off.
void expectNewerOffered(const UpdateCheckResult& result) {
    EXPECT_TRUE(result.checked);
    EXPECT_TRUE(result.updateAvailable);
    EXPECT_EQ(result.latestVersion, "1.3.0");
    EXPECT_EQ(result.downloadUrl, "https://example.org/get");
    EXPECT_EQ(result.notes, "Faster.");
}

TEST_F(UpdateCheckerTest, AsksTheHostOnceAndCachesItsReply) {
    // Without the hold the worker might finish before the next lines, and the state during the
    // check could not be seen.
    host.hold();
    checker->initialize(config);
    expectNothingYet(checker->result());  // while the worker runs
    EXPECT_TRUE(checker->result().enabled);
    host.release();
    joinWorkers();

    const UpdateCheckResult result = checker->result();
    expectNewerOffered(result);
    EXPECT_TRUE(result.show);
    // Comparing the whole list checks two things: there was one request, and its path carries the
    // product and nothing else, such as the running version.
    EXPECT_EQ(host.requests(), std::vector<std::string>{"/api/version?product=brevaneqz"});
    EXPECT_EQ(contents(config.cachePath), formatUpdateCache({kNow, 200, kNewerReply}));
}

TEST_F(UpdateCheckerTest, AFreshCacheAnswersWithoutAskingForADay) {
    // An entry 86399 seconds old is used and one 86400 old is not. A time in the future, as after
    // the clock was set back, is accepted up to 3600 seconds ahead and refused at 3601.
    const struct {
        int64_t fetched;
        bool used;
    } cases[] = {
        {kNow - 86399, true}, {kNow - 86400, false}, {kNow, true},
        {kNow + 3600, true},  {kNow + 3601, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fetched - kNow);
        // The cache says 1.4 and the host 1.3.0, so latestVersion shows which of them answered.
        writeCache({c.fetched, 200, R"({"version":"1.4"})"});
        UpdateChecker fresh(environment());
        fresh.initialize(config);
        EXPECT_EQ(workerCount(), c.used ? 0 : 1);
        // fresh ends with the round, so its worker must be done by then.
        joinWorkers();
        const UpdateCheckResult result = fresh.result();
        EXPECT_TRUE(result.checked);
        EXPECT_EQ(result.latestVersion, c.used ? "1.4" : "1.3.0");
    }
    // Two of the five entries are too old or too far ahead, and each of those costs one request.
    EXPECT_EQ(host.requests().size(), 2u);
}

// The largest reply the fetch accepts is cached, and the next process answers from the cache.
TEST_F(UpdateCheckerTest, TheLargestReplyIsAnsweredFromTheCacheNextTime) {
    const std::string head = R"({"version":"1.4","notes":")";
    // The 2 stands for the closing quote and brace. With the 26 bytes of head the filler is
    // kMaxUpdateReplyBytes - 28 long and the body hits the limit exactly. The cache file adds its
    // own lines to that, so its reading limit has to be larger than the reply's.
    host.answer(200, head + std::string(kMaxUpdateReplyBytes - head.size() - 2, 'n') + "\"}");
    EXPECT_EQ(initializeAndFinish().latestVersion, "1.4");
    UpdateChecker next(environment());
    next.initialize(config);
    EXPECT_EQ(workerCount(), 0);
    EXPECT_EQ(next.result().latestVersion, "1.4");
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(UpdateCheckerTest, ACachedNotFoundIsAnAnswerWithoutAnUpdate) {
    // A stored 404 counts as an answer: the check is done and the host is left alone for the rest
    // of the day.
    writeCache({kNow - 10, 404, ""});
    const UpdateCheckResult result = initializeAndFinish();
    EXPECT_TRUE(result.checked);
    EXPECT_FALSE(result.updateAvailable);
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(UpdateCheckerTest, ADamagedOrUncacheableCacheIsAskedAgain) {
    // Three ways to be unusable: another format number in the first line, a well-formed record
    // with a status that is not cached, and bytes that are no record. Each must lead to a new
    // request instead of an error.
    for (const std::string& text : {std::string("brevaneqz-update-cache 2\nfetched=1700000000\nstatus=200\n"),
                                    formatUpdateCache({kNow - 10, 500, ""}), std::string("\xFF\xFE")}) {
        fs::create_directories(dir);
        // Written anew in each round, because the check before replaced the file with a good
        // reply.
        std::ofstream(config.cachePath, std::ios::binary) << text;
        UpdateChecker fresh(environment());
        fresh.initialize(config);
        joinWorkers();
        EXPECT_TRUE(fresh.result().updateAvailable);
    }
    EXPECT_EQ(host.requests().size(), 3u);
}

TEST_F(UpdateCheckerTest, CachesOnlyTwoHundredsAndNotFound) {
    // The texts are compared byte for byte, with fetched being kNow in digits. A change to the
    // file format has to be made here as well.
    const struct {
        int32_t status;
        std::string body;
        const char* cached;  // null: no cache file
    } cases[] = {
        // A refused body is cached without its bytes: the next start finds an answer without an update.
        {200, "not json", "brevaneqz-update-cache 1\nfetched=1700000000\nstatus=200\nbody=\n"},
        {404, "<html>gone</html>", "brevaneqz-update-cache 1\nfetched=1700000000\nstatus=404\nbody=\n"},
        {500, "busy", nullptr},
        {0, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The clock stands still, so an entry from the previous case would still be fresh and the
        // host would not be asked. With the folder gone, the checker also has to create it before
        // it can cache.
        fs::remove_all(dir);
        host.answer(c.status, c.body);
        UpdateChecker fresh(environment());
        fresh.initialize(config);
        joinWorkers();
        const UpdateCheckResult result = fresh.result();
        // A failed or unreadable reply still ends the check, without a result.
        EXPECT_TRUE(result.checked);
        EXPECT_FALSE(result.updateAvailable);
        EXPECT_EQ(result.latestVersion, "");
        if (c.cached) EXPECT_EQ(contents(config.cachePath), c.cached);
        else EXPECT_FALSE(fs::exists(config.cachePath));
    }
}

TEST_F(UpdateCheckerTest, AReplyRefusedWhenFreshIsStillRefusedFromTheCache) {
    // A raw line feed inside a JSON string is invalid; written as a space it would not be.
    for (const std::string& body : {std::string("{\"version\":\"2\n\"}"), std::string("{\"version\":\"2\r\"}"),
                                    std::string("{\"version\":\"\r\n2\"}")}) {
        SCOPED_TRACE(body);
        fs::remove_all(dir);
        host.answer(200, body);
        UpdateChecker first(environment());
        first.initialize(config);
        joinWorkers();
        EXPECT_TRUE(first.result().checked);
        EXPECT_FALSE(first.result().updateAvailable);
        // The second half means nothing without a cache file, so the test stops here if there is
        // none.
        ASSERT_TRUE(fs::exists(config.cachePath));

        UpdateChecker next(environment());
        next.initialize(config);
        EXPECT_EQ(workerCount(), 0);  // answered from the cache
        const UpdateCheckResult result = next.result();
        EXPECT_TRUE(result.checked);
        EXPECT_FALSE(result.updateAvailable);
        EXPECT_EQ(result.latestVersion, "");
    }
    EXPECT_EQ(host.requests().size(), 3u);
}

TEST_F(UpdateCheckerTest, AValidReplyWithLineEndsBetweenItsTokensIsUsedFromTheCache) {
    // The cache file is made of lines, so a body with line ends of its own is the hard case. Here
    // they stand between tokens, where JSON treats them as blank space, and the reply must come
    // back with the same version, address and notes.
    host.answer(200, "{\r\n \"version\":\r\n\"1.3.0\",\n\"url\":\"https://example.org/get\",\"notes\":\"Faster.\"\n}\r\n");
    expectNewerOffered(initializeAndFinish());
    UpdateChecker next(environment());
    next.initialize(config);
    EXPECT_EQ(workerCount(), 0);
    expectNewerOffered(next.result());
}

// Bodies that mix JSON tokens with line ends and the bytes the cache file treats specially, so
// that both valid and refused replies come up often.
std::string randomReplyBody(std::mt19937& random) {
    // Among the pieces are bytes that look like the cache file's own syntax ("=", "body=", line
    // ends), a lone backslash and the escape \n, and with 0xFF a byte that is invalid in UTF-8.
    static const char* const pieces[] = {
        "{", "}", "[", "]", ":", ",", "\"", "\"version\"", "\"url\"", "\"notes\"", "\"1.3\"", "\"v2\"", "\"https://x.org\"",
        "\"text\"", "\n", "\r", "\r\n", " ", "\t", "=", "1", ".", "\\n", "\\", "body=", "null", "true", "\xC3\xA9", "\xFF"};
    static const char* const templates[] = {
        R"({"version":"1.3.0","url":"https://example.org/get","notes":"Faster."})",
        R"({"version":"2"})",
        R"({ "notes" : "a b", "version" : "V1.4" })",
    };
    std::string body;
    // Pieces glued together at random seldom form a valid reply, so half of the bodies start from
    // a valid template. About one in four of those gets no insertion: roughly an eighth of 18000
    // replies with status 200, or 2250, stay valid, well above the 1000 the caller asks for.
    if (random() % 2) {
        body = templates[random() % std::size(templates)];
        // Line ends and other pieces dropped in anywhere: between tokens or inside strings.
        for (unsigned n = random() % 4; n > 0; --n)
            body.insert(random() % (body.size() + 1), pieces[random() % std::size(pieces)]);
    } else {
        for (unsigned n = random() % 24; n > 0; --n) body += pieces[random() % std::size(pieces)];
    }
    return body;
}

TEST(UpdateCacheRoundTrip, AnyReplyReadsBackFromTheCacheAsItValidatedWhenFresh) {
    // A fixed seed makes the generator give the same numbers in each run, so a failing body comes
    // up again.
    std::mt19937 random(20261226);
    int valid = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        // One reply in ten, 2000 in total, is a 404, so that bodies of both cacheable kinds pass
        // through the file.
        const int32_t status = (i % 10 == 0) ? 404 : 200;
        const HttpResult response{status == 200, status, randomReplyBody(random)};
        const UpdateInfo fresh = updateInfoFromReply(response.status, response.body);
        const auto record = updateCacheRecordOf(response, fresh, kNow);
        ASSERT_TRUE(record);

        UpdateCacheRecord readBack;
        ASSERT_TRUE(parseUpdateCache(formatUpdateCache(*record), readBack)) << response.body;
        // Fresh and cached bodies go through the same function, so a difference can only come from
        // writing and reading the record.
        const UpdateInfo cached = updateInfoFromReply(readBack.status, readBack.body);
        // ASSERT ends the test at the first mismatch and prints its body, instead of reporting
        // thousands.
        ASSERT_EQ(cached.ok, fresh.ok) << response.body;
        ASSERT_EQ(cached.version, fresh.version) << response.body;
        ASSERT_EQ(cached.url, fresh.url) << response.body;
        ASSERT_EQ(cached.notes, fresh.notes) << response.body;
        (fresh.ok ? valid : refused)++;
    }
    // Both kinds came up often enough for the comparison to mean something.
    EXPECT_GT(valid, 1000);
    EXPECT_GT(refused, 1000);
}

TEST(UpdateCacheRoundTrip, OnlyCacheableStatusesGiveARecord) {
    // 199 and 300 lie just outside the accepted range of 200 to 299, and 403 next to the one
    // accepted error, 404.
    for (const int32_t status : {0, 199, 300, 403, 500}) EXPECT_FALSE(updateCacheRecordOf({false, status, "x"}, {}, kNow));
    const auto notFound = updateCacheRecordOf({false, 404, "<html>gone</html>"}, {}, kNow);
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->body, "");
}

TEST_F(UpdateCheckerTest, AnOfferedVersionEqualToTheRunningOneIsNoUpdate) {
    host.answer(200, R"({"version":"1.2"})");
    const UpdateCheckResult result = initializeAndFinish();
    // Tested too, because a check that has not finished also reports no update.
    EXPECT_TRUE(result.checked);
    EXPECT_FALSE(result.updateAvailable);
    EXPECT_FALSE(result.show);
}

TEST_F(UpdateCheckerTest, OnlyTheFirstConfigurationCounts) {
    initializeAndFinish();
    // Version 9.0 is above the offered 1.3.0, so if this second configuration took effect the
    // offer would disappear.
    const UpdateCheckConfig other{"other", "9.0", (dir / "other-settings.txt").string(),
                                  (dir / "other-cache.txt").string()};
    checker->initialize(other);
    // Makes the checker save its settings, which shows by the file that appears whose paths it
    // uses.
    checker->setEnabled(true);
    EXPECT_EQ(workerCount(), 0);
    expectNewerOffered(checker->result());
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(other.settingsPath));
    EXPECT_TRUE(fs::exists(config.settingsPath));
}

TEST_F(UpdateCheckerTest, CheckingOffAtStartAsksNothingUntilTurnedOn) {
    writeSettings({false, "", 0});
    checker->initialize(config);
    EXPECT_EQ(workerCount(), 0);
    UpdateCheckResult result = checker->result();
    EXPECT_FALSE(result.enabled);
    expectNothingYet(result);

    host.hold();
    checker->setEnabled(true);
    // The choice is on disk while the worker is still held, so saving does not wait for the check
    // to end.
    EXPECT_EQ(contents(config.settingsPath), formatUpdateSettings({true, "", 0}));
    expectNothingYet(checker->result());
    host.release();
    joinWorkers();
    result = checker->result();
    EXPECT_TRUE(result.enabled);
    expectNewerOffered(result);
    EXPECT_TRUE(result.show);

    // Off and on again: the host was asked once in this process.
    checker->setEnabled(false);
    // The finished check is kept through off and on; turning checking on starts a worker only if
    // none has run yet.
    checker->setEnabled(true);
    EXPECT_EQ(workerCount(), 0);
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(UpdateCheckerTest, TurningOnAfterStartUsesAFreshCache) {
    writeSettings({false, "", 0});
    // 2.0 differs from the host's 1.3.0, so the version below proves that the cache answered.
    writeCache({kNow - 60, 200, R"({"version":"2.0"})"});
    checker->initialize(config);
    checker->setEnabled(true);
    EXPECT_EQ(workerCount(), 0);
    const UpdateCheckResult result = checker->result();
    EXPECT_TRUE(result.checked);
    EXPECT_EQ(result.latestVersion, "2.0");
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(UpdateCheckerTest, TurningOffHidesTheNoticeButKeepsTheResult) {
    initializeAndFinish();
    checker->setEnabled(false);
    const UpdateCheckResult result = checker->result();
    EXPECT_FALSE(result.enabled);
    // Only show follows the switch. The result stays in memory, so turning checking on again needs
    // no new request.
    EXPECT_FALSE(result.show);
    expectNewerOffered(result);
    EXPECT_EQ(contents(config.settingsPath), formatUpdateSettings({false, "", 0}));
}

TEST_F(UpdateCheckerTest, RemindLaterWaitsADay) {
    // The file starts with a skipped version so that the test can see remindLater keep it when it
    // rewrites the settings. 1.0 is older than the offer and hides nothing by itself.
    writeSettings({true, "1.0", 0});
    initializeAndFinish();
    checker->remindLater();
    EXPECT_EQ(contents(config.settingsPath), formatUpdateSettings({true, "1.0", kNow + 86400}));
    EXPECT_FALSE(checker->result().show);
    // No call tells the checker that time has passed: result() works out show from the clock each
    // time it is asked, without a timer.
    now = kNow + 86399;
    EXPECT_FALSE(checker->result().show);
    now = kNow + 86400;
    EXPECT_TRUE(checker->result().show);
}

TEST_F(UpdateCheckerTest, SkippingTheOfferedVersionHidesItsNotice) {
    initializeAndFinish();
    // Equal to the offered 1.3.0: the letter does not count and a missing part counts as zero. The
    // text is stored trimmed, but otherwise as given.
    checker->skipVersion(" v1.3 ");
    EXPECT_EQ(contents(config.settingsPath), formatUpdateSettings({true, "v1.3", 0}));
    UpdateCheckResult result = checker->result();
    EXPECT_FALSE(result.show);
    EXPECT_TRUE(result.updateAvailable);
    // One skipped version is kept, so this replaces v1.3. Being older than the offer, it lets the
    // notice show again.
    checker->skipVersion("1.2.9");
    EXPECT_TRUE(checker->result().show);
}

TEST_F(UpdateCheckerTest, AnInvalidSkipTextChangesAndWritesNothing) {
    initializeAndFinish();
    // Empty, without a number, and with five parts. The missing file proves that the refusal comes
    // before saving, and show that the state in memory did not change either.
    for (const char* text : {"", "latest", "1.2.3.4.5"}) {
        checker->skipVersion(text);
        EXPECT_FALSE(fs::exists(config.settingsPath)) << text;
        EXPECT_TRUE(checker->result().show) << text;
    }
}

TEST_F(UpdateCheckerTest, NoWorkerThreadEndsTheCheckWithoutAResult) {
    // Set before initialize, which is where the worker would be started. No join follows: with no
    // worker to finish the check, initialize has to end it itself.
    workers.refuse = true;
    checker->initialize(config);
    const UpdateCheckResult result = checker->result();
    EXPECT_TRUE(result.checked);
    EXPECT_FALSE(result.updateAvailable);
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(UpdateCheckerTest, WithoutAUserFolderNothingIsReadOrWrittenAndTheHostIsAsked) {
    // Empty paths mean no files. The check and the three choices must still work, and the folder
    // that is missing at the end shows that none of them wrote anything.
    const UpdateCheckConfig noFolder{"brevaneqz", "1.2.0.0", "", ""};
    checker->initialize(noFolder);
    joinWorkers();
    expectNewerOffered(checker->result());
    checker->remindLater();
    checker->skipVersion("1.3");
    checker->setEnabled(false);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(UpdateCheckerTest, ChoicesBeforeInitializeStartNothing) {
    // No configuration means no product to ask about and no path to save to, so the call must
    // neither start a worker nor create a file.
    checker->setEnabled(true);
    EXPECT_EQ(workerCount(), 0);
    expectNothingYet(checker->result());
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(UpdateCheckerTest, PollsFromOtherThreadsWhileTheWorkerPublishes) {
    host.hold();
    checker->initialize(config);
    std::atomic<bool> stop{false};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 3; ++i)
        pollers.emplace_back([&] {
            // Each result must be one consistent copy: checked and the version change together, so
            // a poller that sees checked without 1.3.0, or a version without checked, has caught a
            // half-published state.
            while (!stop) {
                const UpdateCheckResult result = checker->result();
                if (result.checked) EXPECT_EQ(result.latestVersion, "1.3.0");
                else EXPECT_EQ(result.latestVersion, "");
            }
        });
    // A choice made while the pollers read and the worker is held, so that changing settings runs
    // alongside them too.
    checker->remindLater();
    host.release();
    // The pollers run on until the worker is done, so they are reading when the result is
    // published. They are joined before the vector goes, because destroying a running std::thread
    // ends the program.
    joinWorkers();
    stop = true;
    for (std::thread& poller : pollers) poller.join();
    expectNewerOffered(checker->result());
}

TEST(UpdateCheckResultRules, ShowsOnlyWhatIsNewerNotSkippedAndNotPostponed) {
    const UpdateInfo offered{true, "1.3", "https://x", "n"};
    const UpdateInfo older{true, "1.1", "", ""};
    const UpdateInfo none;
    // Settings: checking on, nothing skipped, no reminder, unless a case says otherwise.
    const struct {
        const char* name;
        bool check;
        const char* skip;
        int64_t remindUntil;
        bool done;
        // A reference to one of the three objects above, which must therefore outlive the table.
        const UpdateInfo& info;
        bool available;
        bool show;
    } cases[] = {
        {"newer", true, "", 0, true, offered, true, true},
        {"not done yet", true, "", 0, false, offered, false, false},
        {"checking off", false, "", 0, true, offered, true, false},
        {"no valid reply", true, "", 0, true, none, false, false},
        {"older offered", true, "", 0, true, older, false, false},
        {"reminder now", true, "", kNow, true, offered, true, true},
        {"reminder a second ahead", true, "", kNow + 1, true, offered, true, false},
        {"reminder 90000 s ahead", true, "", kNow + 90000, true, offered, true, false},
        {"reminder 90001 s ahead is void", true, "", kNow + 90001, true, offered, true, true},
        {"reminder passed", true, "", kNow - 1, true, offered, true, true},
        {"skip equal", true, "1.3", 0, true, offered, true, false},
        {"skip equal with letter", true, "V1.3.0", 0, true, offered, true, false},
        {"skip newer", true, "1.4", 0, true, offered, true, false},
        {"skip older", true, "1.2.5", 0, true, offered, true, true},
        {"skip invalid", true, "latest", 0, true, offered, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateSettings settings{c.check, c.skip, c.remindUntil};
        const UpdateCheckResult result = computeUpdateCheckResult(settings, c.done, c.info, "1.2.0.0", kNow);
        EXPECT_EQ(result.enabled, c.check);
        EXPECT_EQ(result.checked, c.done);
        EXPECT_EQ(result.updateAvailable, c.available);
        EXPECT_EQ(result.show, c.show);
        // The texts are passed on even when nothing is offered: the older case still reports 1.1,
        // and the unfinished one 1.3. Emptying them for the page is left to updateCheckResultJson.
        EXPECT_EQ(result.latestVersion, c.info.version);
        EXPECT_EQ(result.downloadUrl, c.info.url);
    }
}

TEST(UpdateCheckResultRules, TheWallClockCountsWholeSecondsSince1970) {
    const int64_t before = wallClockSeconds();
    EXPECT_GT(before, 1700000000);  // after November 2023
    // Not strictly less, since both readings usually fall within the same second.
    EXPECT_LE(before, wallClockSeconds());
}

TEST(UpdateCheckResultRules, TheProcessHasOneChecker) {
    // Compares addresses: instance() has to return the same object each time, because the one
    // check per process is remembered in it.
    EXPECT_EQ(&UpdateChecker::instance(), &UpdateChecker::instance());
}

}  // namespace
}  // namespace BrevaneQZ
