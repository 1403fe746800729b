// One report export into the reports folder: the names it takes, the folders it makes, the
// writer it picks, and each way it can fail, against a real file system.

#include "report_test_data.h"
#include "temp_profile.h"
#include "test_host.h"

#include "reports/report_export.h"
#include "reports/report_formats.h"

#include "platform/local_time.h"
#include "platform/user_profile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <set>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace BrevaneQZ::Testing {
namespace {

namespace fs = std::filesystem;

constexpr char kStamp[] = "20240309-140507";

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// "BrevaneQZ-Loudness-" + eight digits + "-" + six digits + "." + extension.
bool isPlainReportName(const std::string& name, const std::string& extension) {
    const std::string prefix = "BrevaneQZ-Loudness-";
    if (name.size() != prefix.size() + 16 + extension.size() || name.rfind(prefix, 0) != 0) return false;
    const std::string stamp = name.substr(prefix.size(), 15);
    for (size_t i = 0; i < stamp.size(); ++i)
        if (i == 8 ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
    return name.substr(prefix.size() + 15) == "." + extension;
}

class ReportExport : public ::testing::Test {
protected:
    std::string folder() const { return (temp.folder() / "Documents" / "BrevaneQZ" / "reports").string(); }

    ReportStatus exportWith(const std::string& format, const std::string& reportsFolder,
                            const std::vector<uint8_t>& block) {
        ReportRequest request{format, {true, "Broadcast, EU", -23.0, -1.0, 1.0}};
        return exportLoudnessReport(block.data(), static_cast<uint32_t>(block.size()), request,
                                    {{"Style", "Safe"}}, now, reportsFolder);
    }
    ReportStatus exportWith(const std::string& format) { return exportWith(format, folder(), measuredReportBlock()); }

    TempProfile temp;
    std::time_t now = 1710000000;
};

TEST(ReportFileNames, CarryTheStampANumberAndTheExtension) {
    EXPECT_EQ(reportFileName(kStamp, 1, "txt"), "BrevaneQZ-Loudness-20240309-140507.txt");
    EXPECT_EQ(reportFileName(kStamp, 2, "csv"), "BrevaneQZ-Loudness-20240309-140507-2.csv");
    EXPECT_EQ(reportFileName(kStamp, 99, "json"), "BrevaneQZ-Loudness-20240309-140507-99.json");
}

TEST_F(ReportExport, TakenNamesAreSkippedInCountingOrder) {
    const std::string dir = temp.folder().string();
    // A folder of the plain name counts as taken as well as a file.
    fs::create_directory(temp.folder() / reportFileName(kStamp, 1, "txt"));
    std::string path;
    for (int number : {2, 3, 4}) {
        ASSERT_EQ(storeReportFile(dir, kStamp, "txt", "report " + std::to_string(number), path),
                  Platform::NewFileResult::kWritten);
        EXPECT_EQ(path, dir + Platform::kPathSeparator + reportFileName(kStamp, number, "txt"));
        EXPECT_EQ(readFile(path), "report " + std::to_string(number));
    }
    // Another extension starts from the plain name again.
    ASSERT_EQ(storeReportFile(dir, kStamp, "csv", "x", path), Platform::NewFileResult::kWritten);
    EXPECT_EQ(fs::path(path).filename(), reportFileName(kStamp, 1, "csv"));
}

TEST_F(ReportExport, WithEveryNameTakenNothingIsOverwritten) {
    fs::create_directories(folder());
    for (int number = 1; number <= 99; ++number)
        std::ofstream(fs::path(folder()) / reportFileName(kStamp, number, "txt"), std::ios::binary) << "old";
    std::string path = "unchanged?";
    EXPECT_EQ(storeReportFile(folder(), kStamp, "txt", "new", path), Platform::NewFileResult::kTaken);
    EXPECT_EQ(path, "");
    const std::set<std::string> names = namesIn(folder());
    EXPECT_EQ(names.size(), 99u);
    for (const std::string& name : names) EXPECT_EQ(readFile(fs::path(folder()) / name), "old") << name;
}

TEST_F(ReportExport, CreatesTheFoldersAndWritesTheFormatAsked) {
    struct Case {
        const char* format;
        const char* extension;
        const char* begins;
    };
    for (const Case& c : {Case{"txt", "txt", "BrevaneQZ loudness report\r\n=========================\r\n"},
                          Case{"csv", "csv", "Report,BrevaneQZ loudness report\r\n"},
                          Case{"json", "json", "{\n  \"created_local\": \""},
                          Case{"JSON", "txt", "BrevaneQZ loudness report\r\n"},
                          Case{"", "txt", "BrevaneQZ loudness report\r\n"}}) {
        SCOPED_TRACE(c.format);
        fs::remove_all(temp.folder() / "Documents");
        const ReportStatus status = exportWith(c.format);
        EXPECT_EQ(status.state, "done");
        EXPECT_EQ(status.error, "");
        const fs::path file(status.file);
        EXPECT_EQ(file.parent_path(), fs::path(folder()));
        EXPECT_EQ(file.extension().string(), std::string(".") + c.extension);
        EXPECT_TRUE(isPlainReportName(file.filename().string(), c.extension)) << file.filename();
        const std::string text = readFile(file);
        EXPECT_EQ(text.rfind(c.begins, 0), 0u);
        EXPECT_NE(text.find("Broadcast, EU"), std::string::npos);
        EXPECT_NE(text.find("Safe"), std::string::npos);
        EXPECT_EQ(text.find("\xef\xbb\xbf"), std::string::npos);
    }
}

TEST_F(ReportExport, TheNameAndTheCreatedLineShowTheSameLocalTime) {
    const ReportStatus status = exportWith("csv");
    ASSERT_EQ(status.state, "done");
    const std::string name = fs::path(status.file).filename().string();
    const std::string stamp = name.substr(19, 15);  // after "BrevaneQZ-Loudness-"
    const std::string created = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
                                stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
    EXPECT_NE(readFile(status.file).find("Created (local time)," + created + "\r\n"), std::string::npos);
    // Each export of the same second takes the next number.
    EXPECT_EQ(fs::path(exportWith("csv").file).filename().string(), name.substr(0, 34) + "-2.csv");
}

#ifndef _WIN32
TEST(LocalTime, FollowsTheTimeZone) {
    {
        ScopedEnv zone("TZ", "UTC");
        tzset();
        EXPECT_EQ(Platform::formatCalendarTime(Platform::localCalendarTime(1710000000), "%Y%m%d-%H%M%S"),
                  "20240309-160000");
        ScopedEnv berlin("TZ", "CET-1");
        tzset();
        EXPECT_EQ(Platform::formatCalendarTime(Platform::localCalendarTime(1710000000), "%Y-%m-%d %H:%M:%S"),
                  "2024-03-09 17:00:00");
    }
    tzset();
}

// A write that fails half way (here: past the process's file size limit) removes the file it
// began: no truncated report is left to be mistaken for a whole one.
TEST_F(ReportExport, AFileThatCannotBeWrittenWholeIsRemoved) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Platform::NewFileResult result =
        Platform::writeNewFile((temp.folder() / "big.txt").string(), std::string(1000, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, Platform::NewFileResult::kFailed);
    EXPECT_TRUE(fs::is_empty(temp.folder()));
}
#endif

TEST_F(ReportExport, FailuresSayWhatWentWrongAndLeaveNothingBehind) {
    const std::vector<uint8_t> good = measuredReportBlock();
    std::vector<uint8_t> truncated = good;
    truncated.pop_back();
    struct Case {
        const char* what;
        std::string folder;
        std::vector<uint8_t> block;
        const char* error;
    };
    const Case cases[] = {
        {"no block", folder(), {}, "the loudness data could not be read"},
        {"a truncated block", folder(), truncated, "the loudness data could not be read"},
        {"no user folder", "", good, "the Documents folder could not be found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReportStatus status = exportWith("txt", c.folder, c.block);
        EXPECT_EQ(status.state, "failed");
        EXPECT_EQ(status.file, "");
        EXPECT_EQ(status.error, c.error);
        EXPECT_TRUE(fs::is_empty(temp.folder()));
    }
    ReportRequest request;
    const ReportStatus null = exportLoudnessReport(nullptr, 0, request, {}, now, folder());
    EXPECT_EQ(null.error, "the loudness data could not be read");
}

TEST_F(ReportExport, AFolderThatCannotBeMadeIsAWriteFailure) {
    // A file where the user data folder should be: neither the folders nor the report can be made.
    fs::create_directories(temp.folder() / "Documents");
    std::ofstream(temp.folder() / "Documents" / "BrevaneQZ") << "in the way";
    const ReportStatus status = exportWith("json");
    EXPECT_EQ(status.state, "failed");
    EXPECT_EQ(status.file, "");
    // The folder as the platform names paths; the Windows text is the one pages already know.
#if defined(_WIN32)
    EXPECT_EQ(status.error, "the file could not be written (is Documents\\BrevaneQZ\\reports writable?)");
#else
    EXPECT_EQ(status.error, "the file could not be written (is Documents/BrevaneQZ/reports writable?)");
#endif
    EXPECT_EQ(readFile(temp.folder() / "Documents" / "BrevaneQZ"), "in the way");
}

}  // namespace
}  // namespace BrevaneQZ::Testing
