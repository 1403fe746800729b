// The preset library and the page's preset functions, called as the page calls them: the factory
// presets installed with the folder, the listing, names the library refuses without touching the
// disk, saving that keeps the old preset when it fails, and the loaded-preset record.

#include "bindings_harness.h"
#include "file_tree.h"
#include "report_test_data.h"
#include "temp_profile.h"
#include "test_host.h"

#include "controller/controller.h"
#include "controller/preset_library.h"
#include "editor/bindings/preset_bindings.h"
#include "engine/parameters.h"
#include "platform/files.h"
#include "platform/user_data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace BrevaneQZ::Testing {
namespace {

namespace fs = std::filesystem;
using namespace Steinberg;
using Json = nlohmann::json;

class PresetFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        controller = owned(new BrevaneQZController);
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        bindings.emplace(controller.get());
        bindings->Bind(&webview);
    }
    void TearDown() override { controller->terminate(); }

    Json call(const std::string& name, const std::string& arguments = "[]") {
        return answer(webview, name, arguments);
    }
    Json callWithName(const std::string& function, const std::string& name) {
        return call(function, Json::array({name}).dump());
    }
    fs::path presets() const { return profile.dataFolder() / "presets"; }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    TempProfile profile;
    FakeHost host;
    IPtr<BrevaneQZController> controller;
    std::optional<PresetBindings> bindings;
    Webview webview;
};

const Json kFactoryListing = Json::parse(R"([
  {"category": "Broadcast", "presets": ["EBU R128 -23 Safe", "Podcast Voice -16"]},
  {"category": "Mastering", "presets": ["Aggressive Loud", "CD 16-bit Final", "Loud and Punchy"]},
  {"category": "Mixing", "presets": ["Bus Peak Catcher", "Drum Bus Smash"]},
  {"category": "Streaming", "presets": ["Apple Music -16 LUFS", "Spotify -14 LUFS"]},
  {"category": "Utility", "presets": ["Safety Brickwall"]}
])");

TEST_F(PresetFunctions, TheFunctionsAreBoundInOrder) {
    EXPECT_EQ(webview.boundNames(), (std::vector<std::string>{"listPresetsByCategory", "loadPresetByName",
                                                              "savePresetByName", "deletePresetByName",
                                                              "getLoadedPreset"}));
}

TEST_F(PresetFunctions, TheFirstListingInstallsTheFactoryPresets) {
    EXPECT_FALSE(fs::exists(presets()));
    EXPECT_EQ(call("listPresetsByCategory"), kFactoryListing);
    EXPECT_TRUE(fs::is_regular_file(presets() / "Mastering" / "Loud and Punchy.brevaneqzpreset"));
    // Arguments are ignored.
    EXPECT_EQ(call("listPresetsByCategory", R"([1, "x", null])"), kFactoryListing);
}

TEST_F(PresetFunctions, AFolderThatExistsIsNeverRefilledButARemovedOneIs) {
    call("listPresetsByCategory");
    fs::remove_all(presets() / "Mastering");
    EXPECT_EQ(call("listPresetsByCategory").size(), 4u);
    fs::remove_all(presets());
    EXPECT_EQ(call("loadPresetByName", R"(["Mastering/Loud and Punchy"])"), true);
    EXPECT_EQ(call("listPresetsByCategory"), kFactoryListing);
    // An empty presets folder made by someone else is taken as the user's.
    fs::remove_all(presets());
    fs::create_directories(presets());
    EXPECT_EQ(call("listPresetsByCategory"), Json::array());
}

TEST_F(PresetFunctions, SavedPresetsAreListedByCategoryAndLoadBack) {
    controller->setParamNormalized(kCeiling, 0.25);
    EXPECT_EQ(call("savePresetByName", R"(["zeta"])"), true);
    EXPECT_EQ(call("savePresetByName", R"(["Alpha"])"), true);
    EXPECT_EQ(call("savePresetByName", R"(["Live/Encore"])"), true);
    EXPECT_EQ(call("savePresetByName", R"(["Custom/inner"])"), true);
    EXPECT_EQ(call("savePresetByName", R"(["Deep/er/one"])"), true);
    EXPECT_TRUE(fs::is_regular_file(presets() / "Live" / "Encore.brevaneqzpreset"));
    EXPECT_TRUE(fs::is_regular_file(presets() / "Deep" / "er" / "one.brevaneqzpreset"));

    const Json listing = call("listPresetsByCategory");
    ASSERT_GE(listing.size(), 8u);
    // Custom first, upper case before lower case.
    EXPECT_EQ(listing[0], Json::parse(R"({"category": "Custom", "presets": ["Alpha", "zeta"]})"));
    std::vector<std::string> categories;
    for (const Json& c : listing) categories.push_back(c["category"]);
    EXPECT_EQ(categories, (std::vector<std::string>{"Custom", "Broadcast", "Custom", "Live", "Mastering", "Mixing",
                                                    "Streaming", "Utility"}));
    EXPECT_EQ(listing[2]["presets"], Json::array({"inner"}));

    controller->setParamNormalized(kCeiling, 0.75);
    for (const char* name : {"zeta", "Live/Encore", "Deep/er/one", "Custom/inner"}) {
        SCOPED_TRACE(name);
        controller->setParamNormalized(kCeiling, 0.75);
        EXPECT_EQ(callWithName("loadPresetByName", name), true);
        EXPECT_FLOAT_EQ(controller->getParamNormalized(kCeiling), 0.25);
    }
}

#ifndef _WIN32
// Windows file names beyond ASCII depend on the file layer's UTF-16 paths.
TEST_F(PresetFunctions, NamesBeyondAsciiAreListedAndLoadBack) {
    controller->setParamNormalized(kCeiling, 0.25);
    for (const char* name : {"Ünïcödé 日本", "Zürich/Größe", "émoji 🎚"})
        EXPECT_EQ(callWithName("savePresetByName", name), true) << name;
    const Json listing = call("listPresetsByCategory");
    // Sorted byte by byte: the multi-byte names after the ASCII ones.
    EXPECT_EQ(listing[0], Json::parse(R"({"category": "Custom", "presets": ["Ünïcödé 日本", "émoji 🎚"]})"));
    EXPECT_EQ(listing.back(), Json::parse(R"({"category": "Zürich", "presets": ["Größe"]})"));
    controller->setParamNormalized(kCeiling, 0.75);
    EXPECT_EQ(call("loadPresetByName", R"(["Zürich/Größe"])"), true);
    EXPECT_FLOAT_EQ(controller->getParamNormalized(kCeiling), 0.25);
}
#endif

TEST_F(PresetFunctions, EveryListedNameLoads) {
    call("savePresetByName", R"(["Mine"])");
    call("savePresetByName", R"(["Live/Set"])");
    for (const Json& category : call("listPresetsByCategory")) {
        for (const Json& preset : category["presets"]) {
            const std::string bare = preset;
            const std::string name =
                category["category"] == "Custom" && fs::exists(presets() / (bare + ".brevaneqzpreset"))
                    ? bare
                    : category["category"].get<std::string>() + "/" + bare;
            SCOPED_TRACE(name);
            EXPECT_EQ(callWithName("loadPresetByName", name), true);
        }
    }
}

TEST_F(PresetFunctions, TheListingOffersOnlyWhatLoadingAccepts) {
    call("listPresetsByCategory");
    const std::string outside = (profile.folder() / "outside.brevaneqzpreset").string();
    write(outside, "# BrevaneQZ preset\r\n101=0.5\r\n");
    write(presets() / "Good.brevaneqzpreset", "# BrevaneQZ preset\r\n101=0.5\r\n");
    write(presets() / "other.txt", "x");
    write(presets() / "Upper.BREVANEQZPRESET", "x");
    write(presets() / ".brevaneqzpreset", "x");
    write(presets() / "Nested" / "Deeper" / "hidden.brevaneqzpreset", "x");
    fs::create_directories(presets() / "folder.brevaneqzpreset");
    fs::create_directories(presets() / "Empty");
#ifndef _WIN32
    // Names only another system or a careless tool makes.
    write(presets() / "bad\xff\xfe.brevaneqzpreset", "x");
    write(presets() / "Bad\xc3" / "x.brevaneqzpreset", "x");
    write(presets() / "CON.brevaneqzpreset", "x");
    write(presets() / "back\\slash.brevaneqzpreset", "x");
    write(presets() / "colon:x.brevaneqzpreset", "x");
    write(presets() / "tab\tx.brevaneqzpreset", "x");
    fs::create_symlink(outside, presets() / "Link.brevaneqzpreset");
    fs::create_directory_symlink(profile.folder(), presets() / "Escape");
#endif
    const Json listing = call("listPresetsByCategory");
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing[0], Json::parse(R"({"category": "Custom", "presets": ["Good"]})"));
    for (const Json& category : listing) {
        EXPECT_NE(category["category"], "Empty");
        EXPECT_NE(category["category"], "Nested");
        EXPECT_NE(category["category"], "Escape");
    }
    EXPECT_EQ(listing.size(), 6u);
}

TEST_F(PresetFunctions, HostileNamesAreRefusedAndNothingOnDiskChanges) {
    call("listPresetsByCategory");
    // What a name that escapes would hit.
    write(profile.dataFolder() / "victim.brevaneqzpreset", "victim");
    write(profile.folder() / "victim.brevaneqzpreset", "victim");
    fs::create_directories(profile.folder() / "outside");
#ifndef _WIN32
    fs::create_directory_symlink(profile.folder() / "outside", presets() / "Linked");
#endif
    const std::string tooLong(300, 'n');
    const std::string hostile[] = {
        "", "/", "/abs", "a/", "a//b", "a\\b", "\\victim", ".", "..", "...", " ", ". .", "../victim",
        "../../victim", "x/..", "x/../../victim", "Mastering/../../victim", "C:x", "C:\\x", "c:victim", "x:stream",
        "Mastering/x:y", "CON", "con", "Con.txt", "CON ", "NUL", "nul.x", "AUX", "PRN", "COM1", "com9", "LPT1",
        "lpt0.a", "COM\u00b9", "LPT\u00b3", "CONIN$", "conout$", "a/CON", "PRN/a", "tab\tx", "new\nline",
        std::string("nul\0byte", 8), "del\x7f", "esc\x1b", tooLong,
#ifndef _WIN32
        "Linked/x",
#endif
    };
    const auto before = treeOf(profile.folder());
    for (const std::string& name : hostile) {
        SCOPED_TRACE(Json(name).dump());
        for (const char* function : {"savePresetByName", "loadPresetByName", "deletePresetByName"})
            EXPECT_EQ(callWithName(function, name), false) << function;
        EXPECT_EQ(treeOf(profile.folder()), before);
    }
    EXPECT_EQ(call("getLoadedPreset"), nullptr);
}

TEST_F(PresetFunctions, NamesThatOnlyLookLikeDevicesAreFine) {
    for (const char* name : {"COM10", "CONSOLE", "Nul Point", "LPT", "a.CON", "Auxiliary", "x/COMa"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(callWithName("savePresetByName", name), true);
        EXPECT_EQ(callWithName("loadPresetByName", name), true);
        EXPECT_EQ(callWithName("deletePresetByName", name), true);
    }
}

TEST_F(PresetFunctions, TheNameArgumentMustBeAString) {
    call("savePresetByName", R"(["kept"])");
    const char* wrong[] = {"[]", "[42]", "[null]", "[true]", R"([["kept"]])", R"([{"name": "kept"}])", "[1e300]"};
    for (const char* function : {"loadPresetByName", "savePresetByName", "deletePresetByName"}) {
        for (const char* arguments : wrong) {
            SCOPED_TRACE(std::string(function) + arguments);
            EXPECT_EQ(call(function, arguments), false);
        }
    }
    // Further arguments are ignored.
    EXPECT_EQ(call("loadPresetByName", R"(["kept", 1, "x"])"), true);
    EXPECT_EQ(call("deletePresetByName", R"(["kept", false])"), true);
}

TEST_F(PresetFunctions, AFailedSaveKeepsTheOldPreset) {
    controller->setParamNormalized(kCeiling, 0.25);
    ASSERT_EQ(call("savePresetByName", R"(["Keep"])"), true);
    const fs::path file = presets() / "Keep.brevaneqzpreset";
    const std::string saved = readFile(file);
    // No temporary file can be made: folders stand at all its names.
    for (int attempt = 1; attempt <= Platform::kReplaceFileAttempts; ++attempt)
        fs::create_directory(Platform::replaceFileTemporaryName(file.string(), attempt));
    controller->setParamNormalized(kCeiling, 0.75);
    EXPECT_EQ(call("savePresetByName", R"(["Keep"])"), false);
    EXPECT_EQ(readFile(file), saved);
    for (int attempt = 1; attempt <= Platform::kReplaceFileAttempts; ++attempt)
        fs::remove(Platform::replaceFileTemporaryName(file.string(), attempt));
    // Saving over it replaces it.
    EXPECT_EQ(call("savePresetByName", R"(["Keep"])"), true);
    EXPECT_NE(readFile(file), saved);
}

// A link in the presets folder at the name a save writes first, pointing out of the folder:
// the save writes neither through it nor over what it points at, and the preset is a file.
TEST_F(PresetFunctions, ASaveNeverWritesThroughALinkBesideThePreset) {
    ASSERT_EQ(call("savePresetByName", R"(["X"])"), true);
    const fs::path file = presets() / "X.brevaneqzpreset";
    const fs::path outside = profile.folder() / "outside.txt";
    std::ofstream(outside, std::ios::binary) << "keep";
    std::error_code ec;
    fs::create_symlink(outside, Platform::replaceFileTemporaryName(file.string(), 1), ec);
    if (ec) GTEST_SKIP() << "no symbolic links here";
    controller->setParamNormalized(kCeiling, 0.75);
    EXPECT_EQ(call("savePresetByName", R"(["X"])"), true);
    EXPECT_EQ(readFile(outside), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(call("loadPresetByName", R"(["X"])"), true);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kCeiling), 0.75);
}

TEST_F(PresetFunctions, LoadingOrDeletingWhatIsNotThereIsFalse) {
    EXPECT_EQ(call("loadPresetByName", R"(["nothing"])"), false);
    EXPECT_EQ(call("deletePresetByName", R"(["nothing"])"), false);
    // A folder with the extension is no preset file.
    fs::create_directories(presets() / "dir.brevaneqzpreset");
    EXPECT_EQ(call("deletePresetByName", R"(["dir"])"), false);
    EXPECT_EQ(call("loadPresetByName", R"(["dir"])"), false);
    EXPECT_TRUE(fs::is_directory(presets() / "dir.brevaneqzpreset"));
}

TEST_F(PresetFunctions, TheLoadedPresetRecordFollowsLoadSaveAndDelete) {
    EXPECT_EQ(call("getLoadedPreset"), nullptr);
    EXPECT_EQ(call("loadPresetByName", R"(["Mastering/Loud and Punchy"])"), true);
    const Json loaded = call("getLoadedPreset", "[1, 2]");
    EXPECT_EQ(loaded["name"], "Mastering/Loud and Punchy");
    std::vector<std::string> keys;
    for (const auto& [key, value] : loaded["values"].items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_number_float()) << key;
        EXPECT_EQ(value.get<double>(), controller->getParamNormalized(Vst::ParamID(std::stoul(key)))) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"100", "101", "102", "103", "104", "105", "106", "107", "108", "109",
                                              "110", "111", "112", "113", "114", "2000", "2001", "2002", "2003",
                                              "2004", "2005", "2006"}));

    EXPECT_EQ(call("savePresetByName", R"(["Mine"])"), true);
    EXPECT_EQ(call("getLoadedPreset")["name"], "Mine");
    // Deleting another preset keeps the record; deleting the recorded one empties it.
    EXPECT_EQ(call("deletePresetByName", R"(["Mastering/Loud and Punchy"])"), true);
    EXPECT_EQ(call("getLoadedPreset")["name"], "Mine");
    EXPECT_EQ(call("deletePresetByName", R"(["Mine"])"), true);
    EXPECT_EQ(call("getLoadedPreset"), nullptr);
    // The emptied category folder stays; the listing no longer shows it.
    call("deletePresetByName", R"(["Mastering/Aggressive Loud"])");
    call("deletePresetByName", R"(["Mastering/CD 16-bit Final"])");
    EXPECT_TRUE(fs::is_directory(presets() / "Mastering"));
    for (const Json& category : call("listPresetsByCategory")) EXPECT_NE(category["category"], "Mastering");
}

TEST(PresetFunctionsWithoutProfile, NothingIsListedOrCreated) {
    ScopedEnv noProfile(kProfileVariable, nullptr);
    FakeHost host;
    auto controller = owned(new BrevaneQZController);
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    PresetBindings bindings(controller.get());
    Webview webview;
    bindings.Bind(&webview);
    EXPECT_EQ(callScript(webview, "listPresetsByCategory"), Json::array());
    for (const char* function : {"loadPresetByName", "savePresetByName", "deletePresetByName"})
        EXPECT_EQ(callScript(webview, function, R"(["Mastering/Loud and Punchy"])"), false) << function;
    EXPECT_EQ(callScript(webview, "getLoadedPreset"), nullptr);
    controller->terminate();
}

TEST(PresetNames, TheLibrarysOwnRules) {
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"Loud", true},      {"Mastering/Loud and Punchy", true}, {"a/b/c", true}, {".hidden", true},
        {"a..b", true},      {" lead", true},   {"", false},     {"/a", false},  {"a/", false},
        {"a//b", false},     {"a\\b", false},   {".", false},    {"..", false},  {"a/ . /b", false},
        {"a/.../b", false},  {"   ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidPresetName(c.name), c.valid);
    }
}

}  // namespace
}  // namespace BrevaneQZ::Testing
