// A user whose profile folder has a name outside the ANSI code page: every file the plug-in keeps
// (presets, reports, the size file, the update settings and cache) lands in that folder and reads
// back. Each check looks at the disk through paths built from UTF-16 literals, not through the
// conversion under test.

#include "report_test_data.h"
#include "temp_profile.h"
#include "test_host.h"

#include "controller/controller.h"
#include "uisize/ui_size.h"
#include "engine/message_ids.h"
#include "engine/parameters.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/user_data_folder.h"
#include "platform/user_profile.h"
#include "platform/utf8_path.h"
#include "update/update_checker.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace BrevaneQZ::Testing {
namespace {

namespace fs = std::filesystem;
using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr char8_t kUserName[] = u8"Jürgen Ünïcode 中文 Юля";
constexpr char8_t kPresetName[] = u8"Wärme 温暖 тёплый.brevaneqzpreset";

std::string utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

class UnicodeProfile : public ::testing::Test {
protected:
    void SetUp() override {
#if SMTG_OS_LINUX
        host.runLoop = &runLoop;
#endif
    }
    IPtr<BrevaneQZController> makeController(UpdateCheckService* updateChecker = nullptr) {
        ControllerServices services;
        services.steadyNow = [this] { return clock.now; };
        services.updateChecker = updateChecker;
        auto c = owned(new BrevaneQZController(std::move(services)));
        EXPECT_EQ(c->initialize(host.context()), kResultOk);
        return c;
    }
    // The file's bytes, read through the wide path.
    static std::string contents(const fs::path& path) {
        std::string text, error;
        EXPECT_TRUE(Platform::readRegularFile(Platform::utf8FromPath(path), 1 << 20, text, error)) << error;
        return text;
    }

    TempProfile profile{kUserName};
    FakeClock clock;
#if SMTG_OS_LINUX
    FakeRunLoop runLoop{clock};
#endif
    FakeHost host;
};

TEST_F(UnicodeProfile, TheUserFolderIsTheProfileFolderInUtf8) {
    EXPECT_EQ(Platform::userProfileFolder(), Platform::utf8FromPath(profile.folder()));
    EXPECT_EQ(Platform::pathFromUtf8(Platform::userDataFolder()), profile.dataFolder());
    const std::string name = utf8(kUserName);
    EXPECT_NE(Platform::userDataFolder().find(name), std::string::npos);
    EXPECT_EQ(Platform::pathFromUtf8(Platform::presetsFolder()), profile.dataFolder() / "presets");
}

TEST_F(UnicodeProfile, APresetIsSavedListedAndLoaded) {
    auto controller = makeController();
    ASSERT_TRUE(Platform::createFolders(Platform::presetsFolder()));
    EXPECT_TRUE(fs::is_directory(profile.dataFolder() / "presets"));

    const std::string path = Platform::presetsFolder() + Platform::kPathSeparator + utf8(kPresetName);
    controller->setParamNormalized(kCeiling, 0.25);
    ASSERT_TRUE(controller->savePresetFile(path));
    const fs::path onDisk = profile.dataFolder() / "presets" / kPresetName;
    ASSERT_TRUE(fs::is_regular_file(onDisk));
    EXPECT_FALSE(fs::exists(onDisk.native() + fs::path(".tmp").native()));

    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(Platform::pathFromUtf8(Platform::presetsFolder())))
        listed.push_back(Platform::utf8FromPath(entry.path().filename()));
    ASSERT_EQ(listed, std::vector<std::string>{utf8(kPresetName)});

    // Saving again replaces the file in place.
    controller->setParamNormalized(kCeiling, 0.75);
    ASSERT_TRUE(controller->savePresetFile(path));
    controller->setParamNormalized(kCeiling, 0.5);
    ASSERT_TRUE(controller->loadPresetFile(Platform::presetsFolder() + Platform::kPathSeparator + listed[0]));
    EXPECT_EQ(controller->getParamNormalized(kCeiling), 0.75);
    controller->terminate();
}

TEST_F(UnicodeProfile, AReportIsExportedIntoTheReportsFolder) {
    class Processor : public U::ImplementsNonDestroyable<U::Directly<IConnectionPoint>> {
    public:
        tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
        tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
        tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
    } processor;
    auto controller = makeController();
    ASSERT_EQ(controller->connect(&processor), kResultOk);
    ASSERT_TRUE(controller->requestLoudnessReport({"json", {}}));
    const std::vector<uint8_t> block = measuredReportBlock();
    HostMessage message;
    message.setMessageID(kMsgReportData);
    message.getAttributes()->setBinary(kAttrReport, block.data(), static_cast<uint32>(block.size()));
    EXPECT_EQ(controller->notify(&message), kResultOk);

    const ReportStatus status = controller->loudnessReportStatus();
    ASSERT_EQ(status.state, "done") << status.error;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(profile.dataFolder() / "reports")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(status.file, Platform::utf8FromPath(files[0]));
    EXPECT_EQ(files[0].extension(), ".json");
    EXPECT_NE(contents(files[0]).find("\"integrated_lufs\""), std::string::npos);
    controller->disconnect(&processor);
    controller->terminate();
}

TEST_F(UnicodeProfile, TheSizeFileIsWrittenAndReadBack) {
    const UiSize size{kUiModeFixed, 1.25, 1300, 800};
    writeUiSizeFile(size);
    const fs::path onDisk = profile.dataFolder() / "ui-size.txt";
    ASSERT_TRUE(fs::is_regular_file(onDisk));
    EXPECT_EQ(contents(onDisk), "fixed 125 1300 800\r\n");
    EXPECT_EQ(readUiSizeFile(), size);
}

TEST_F(UnicodeProfile, TheUpdateSettingsAndCacheAreWrittenAndReadBack) {
    std::vector<std::thread> workers;
    int requests = 0;
    UpdateCheckEnvironment environment;
    environment.fetch = [&](const std::string&) {
        ++requests;
        return HttpResult{true, 200, R"({"version":"1.3.0","url":"https://example.org/get"})"};
    };
    environment.now = [] { return int64_t{1700000000}; };
    environment.startWorker = [&](void (*routine)(void*), void* argument) {
        workers.emplace_back(routine, argument);
        return true;
    };
    const auto joinWorkers = [&] {
        for (std::thread& worker : workers) worker.join();
        workers.clear();
    };

    // The first process asks the host, caches the reply and stores the user's choice.
    {
        UpdateChecker checker(environment);
        auto controller = makeController(&checker);
        joinWorkers();
        EXPECT_TRUE(checker.result().updateAvailable);
        checker.skipVersion("1.3.0");
        controller->terminate();
    }
    const fs::path folder = profile.dataFolder();
    ASSERT_TRUE(fs::is_regular_file(folder / "update-cache.txt"));
    EXPECT_EQ(contents(folder / "update-settings.txt"),
              "brevaneqz-update-settings 1\ncheck=1\nskip=1.3.0\nremind_until=0\n");

    // The next one answers from the cache and keeps the skipped version.
    UpdateChecker checker(environment);
    auto controller = makeController(&checker);
    EXPECT_TRUE(workers.empty());
    const UpdateCheckResult result = checker.result();
    EXPECT_TRUE(result.checked);
    EXPECT_EQ(result.latestVersion, "1.3.0");
    EXPECT_EQ(result.downloadUrl, "https://example.org/get");
    EXPECT_FALSE(result.show);
    EXPECT_EQ(requests, 1);
    controller->terminate();
}

TEST(UnicodePaths, ConvertBetweenUtf8AndTheSystemsPaths) {
    EXPECT_EQ(Platform::pathFromUtf8(utf8(kUserName)), fs::path(kUserName));
    EXPECT_EQ(Platform::utf8FromPath(fs::path(kUserName)), utf8(kUserName));
    EXPECT_EQ(Platform::utf8FromPath(Platform::pathFromUtf8(utf8(kPresetName))), utf8(kPresetName));
    // A NUL would end the name early: "evil" instead of the whole.
    EXPECT_TRUE(Platform::pathFromUtf8(std::string("evil\0/../x", 10)).empty());
    EXPECT_TRUE(Platform::pathFromUtf8("").empty());
#ifdef _WIN32
    // Invalid UTF-8 names no file at all, rather than one the ANSI code page makes of it.
    EXPECT_TRUE(Platform::pathFromUtf8("C:\\a\xFF.txt").empty());
    EXPECT_EQ(Platform::utf8FromPath(fs::path(std::wstring(L"a\xDC00"))), "a\xEF\xBF\xBD");
#else
    EXPECT_EQ(Platform::pathFromUtf8("/a\xFF").native(), "/a\xFF");
#endif
}

// The checked pair agrees with the plain one wherever both accept a name, and refuses what the
// plain pair would alter or cut short.
TEST(UnicodePaths, TheCheckedConversionsRefuseWhatNoNameCanHold) {
    fs::path path;
    ASSERT_TRUE(Platform::checkedPathFromUtf8(utf8(kPresetName), path));
    EXPECT_EQ(path, Platform::pathFromUtf8(utf8(kPresetName)));
    std::string text;
    ASSERT_TRUE(Platform::checkedUtf8FromPath(path, text));
    EXPECT_EQ(text, utf8(kPresetName));
    ASSERT_TRUE(Platform::checkedPathFromUtf8("", path));
    EXPECT_TRUE(path.empty());

    // Invalid UTF-8, an encoded surrogate, a NUL.
    for (const std::string& refused :
         {std::string("a\xFF.txt"), std::string("a\xED\xA0\x80"), std::string("p\0.txt", 6)})
        EXPECT_FALSE(Platform::checkedPathFromUtf8(refused, path)) << refused;
#ifdef _WIN32
    EXPECT_FALSE(Platform::checkedUtf8FromPath(fs::path(std::wstring(L"a\xDC00")), text));
#else
    EXPECT_FALSE(Platform::checkedUtf8FromPath(fs::path("/a\xFF"), text));
#endif
}

TEST(UnicodePaths, ANulInAPathOpensAndWritesNothing) {
    TempProfile profile;
    const std::string folder = Platform::utf8FromPath(profile.folder());
    const std::string path = folder + Platform::kPathSeparator + std::string("p\0.txt", 6);
    std::string text, error;
    EXPECT_FALSE(Platform::replaceFile(path, "x", error));
    EXPECT_FALSE(Platform::readRegularFile(path, 100, text, error));
    EXPECT_EQ(Platform::writeNewFile(path, "x"), Platform::NewFileResult::kFailed);
    EXPECT_TRUE(fs::is_empty(profile.folder()));
}

#ifdef _WIN32
// A profile name that UTF-8 cannot carry would send the files into a folder of another name.
TEST(UnicodeProfileFolder, ANameWithALoneSurrogateIsNoFolder) {
    ScopedEnv restore(kProfileVariable, "C:\\Users\\x");
    ASSERT_TRUE(SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\a\xD800z"));
    EXPECT_EQ(Platform::userProfileFolder(), "");
    EXPECT_EQ(Platform::userDataFolder(), "");
}

#endif

}  // namespace
}  // namespace BrevaneQZ::Testing
