// The built bundle as a host loads it: the exported factory and its two classes.

#include "engine/plugin_ids.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace Steinberg;

// The module entry and exit each platform's hosts call around GetPluginFactory.
#ifdef _WIN32
using Library = HMODULE;
Library openLibrary() {
    // make_preferred turns the forward slashes into backslashes, which LoadLibraryW requires in a
    // path.
    const auto path = std::filesystem::path(BREVANEQZ_BUNDLE "/Contents/x86_64-win/BrevaneQZ.vst3").make_preferred();
    return LoadLibraryW(path.c_str());
}
// Call this straight after the failed load: the thread's last error is overwritten by later API
// calls.
std::string openError() { return "LoadLibraryW failed with error " + std::to_string(GetLastError()); }
template <typename F>
F symbol(Library library, const char* name) {
    // Through void*: FARPROC's own signature is a placeholder.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
// A module without the entry point counts as a failure here, whereas leaveModule skips a missing
// exit function.
bool enterModule(Library library) {
    auto entry = symbol<bool (*)()>(library, "InitDll");
    return entry && entry();
}
// The exit function lives in the library, so it has to run before the library is unloaded.
void leaveModule(Library library) {
    if (auto exit = symbol<bool (*)()>(library, "ExitDll")) exit();
    FreeLibrary(library);
}
#else
constexpr char kLibraryPath[] = BREVANEQZ_BUNDLE "/Contents/x86_64-linux/BrevaneQZ.so";
using Library = void*;
// RTLD_NOW resolves all the library's undefined symbols at load, so a missing one fails here
// instead of at its first call. RTLD_LOCAL keeps its symbols from satisfying those of libraries
// loaded later.
Library openLibrary() { return dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL); }
// Only valid after a failed dlopen: dlerror returns null when there is no pending error, and a
// std::string can't be built from null.
std::string openError() { return dlerror(); }
template <typename F>
F symbol(Library library, const char* name) { return reinterpret_cast<F>(dlsym(library, name)); }
bool enterModule(Library library) {
    // Unlike InitDll, the entry takes the handle that dlopen returned.
    auto entry = symbol<bool (*)(void*)>(library, "ModuleEntry");
    return entry && entry(library);
}
void leaveModule(Library library) {
    if (auto exit = symbol<bool (*)()>(library, "ModuleExit")) exit();
    dlclose(library);
}
#endif

// Googletest builds a new fixture for each test, so each one opens the module, enters it and
// fetches the factory anew. Whatever a test creates must be released before its body ends, because
// TearDown may unload the code behind it.
class BundleTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp and skips the test body, but TearDown still runs. That is why
    // the handles start out null and are checked there.
    void SetUp() override {
        library = openLibrary();
        ASSERT_NE(library, nullptr) << openError();
        ASSERT_TRUE(enterModule(library));
        getFactory = symbol<IPluginFactory* (*)()>(library, "GetPluginFactory");
        ASSERT_TRUE(getFactory);
        factory = getFactory();
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override {
        // The factory's code is in the library, so its reference goes first.
        if (factory) factory->release();
        if (library) leaveModule(library);
    }

    // An instance of the class `id` asked for by `Interface`, or null.
    template <typename Interface>
    Interface* create(const uint32_t* id) const {
        const TUID cid = INLINE_UID(id[0], id[1], id[2], id[3]);
        void* instance = nullptr;
        // The cast from void* is sound because the object was asked for by the same interface's
        // iid. The caller owns the returned reference and must release it.
        return factory->createInstance(cid, Interface::iid, &instance) == kResultOk ? static_cast<Interface*>(instance)
                                                                                   : nullptr;
    }

    Library library = nullptr;
    // Kept after SetUp so that a test can ask for the factory a second time.
    IPluginFactory* (*getFactory)() = nullptr;
    IPluginFactory* factory = nullptr;
};

TEST_F(BundleTest, FactoryIsCreatedOnceAndShared) {
    IPluginFactory* again = getFactory();
    EXPECT_EQ(again, factory);
    // The second call hands out a reference of its own, separate from the one TearDown releases.
    again->release();
}

TEST_F(BundleTest, DescribesTheVendor) {
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, kVendorName);
    EXPECT_STREQ(info.url, kVendorUrl);
    EXPECT_STREQ(info.email, kVendorEmail);
    EXPECT_EQ(info.flags, 16);
}

TEST_F(BundleTest, DescribesProcessorThenController) {
    ASSERT_EQ(factory->countClasses(), 2);
    // Queries the factory for the newer interface and drops that reference at the end of the test
    // body, before TearDown.
    FUnknownPtr<IPluginFactory2> factory2(factory);
    ASSERT_TRUE(factory2);

    struct Expected { const uint32_t* id; const char* category; const char* name; uint32 flags; const char* sub; };
    // Rows stand in factory index order, so swapping the registrations fails the test.
    const Expected expected[] = {
        {kProcessorClassId, "Audio Module Class", "BrevaneQZ", 1, "Fx|Dynamics"},
        {kControllerClassId, "Component Controller Class", "BrevaneQZController", 0, ""},
    };
    for (int32 i = 0; i < 2; ++i) {
        PClassInfo2 info;
        ASSERT_EQ(factory2->getClassInfo2(i, &info), kResultOk);
        const Expected& e = expected[i];
        const TUID cid = INLINE_UID(e.id[0], e.id[1], e.id[2], e.id[3]);
        // A TUID is 16 raw bytes that may include zeros, so a string comparison could stop early.
        EXPECT_EQ(std::memcmp(info.cid, cid, sizeof(TUID)), 0) << i;
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(info.category, e.category);
        EXPECT_STREQ(info.name, e.name);
        EXPECT_EQ(info.classFlags, e.flags);
        EXPECT_STREQ(info.subCategories, e.sub);
        // The vendor is expected in the factory info alone, and stays empty for each class.
        EXPECT_STREQ(info.vendor, "");
        EXPECT_STREQ(info.version, kPluginVersion);
        EXPECT_STREQ(info.sdkVersion, kVstVersionString);
    }
}

TEST_F(BundleTest, CreatesEachClassByItsInterface) {
    Vst::IAudioProcessor* processor = create<Vst::IAudioProcessor>(kProcessorClassId);
    ASSERT_NE(processor, nullptr);
    processor->release();

    Vst::IEditController* controller = create<Vst::IEditController>(kControllerClassId);
    ASSERT_NE(controller, nullptr);
    controller->release();
}

#ifndef _WIN32
// The shared objects the library names as NEEDED, as objdump lists them.
std::vector<std::string> neededLibraries(const std::string& path) {
    // Stays empty both when the pipe can't be opened and when objdump prints no matching line, so
    // callers must treat an empty result as a failure.
    std::vector<std::string> needed;
    FILE* pipe = popen(("'" BREVANEQZ_OBJDUMP "' -p '" + path + "'").c_str(), "r");
    if (!pipe) return needed;
    char line[512];
    char tag[16];
    char name[256];
    // A line such as "  NEEDED   libc.so.6" splits into the tag NEEDED and the name libc.so.6. The
    // widths 15 and 255 leave room for the terminating zero in each buffer.
    while (fgets(line, sizeof line, pipe))
        if (std::sscanf(line, " %15s %255s", tag, name) == 2 && std::strcmp(tag, "NEEDED") == 0) needed.push_back(name);
    pclose(pipe);
    return needed;
}

// A sanitized build's library also needs the sanitizers' runtimes.
bool isSanitizerRuntime(const std::string& name) {
#ifdef BREVANEQZ_SANITIZED
    // Prefixes leave the version open: "libasan.so.8" matches the first one.
    for (const char* prefix : {"libasan.so.", "libubsan.so.", "libtsan.so."})
        if (name.starts_with(prefix)) return true;
#endif
    return false;
}

// A host that loads the plug-in gets the C and C++ runtime and, for the editor's window, Xlib and
// XRandR; the codec and the update check open their libraries only when they run.
TEST(BundleLibrary, NeedsOnlyTheRuntimeAndTheX11Client) {
    // Names are compared whole, version included, so "libX11.so.7" would fail. Entries the library
    // doesn't need do no harm.
    const std::set<std::string> allowed = {
        "libc.so.6",      "libm.so.6",     "libdl.so.2",     "libpthread.so.0", "ld-linux-x86-64.so.2",
        "libstdc++.so.6", "libgcc_s.so.1", "libX11.so.6",    "libXrandr.so.2",
    };
    const std::vector<std::string> needed = neededLibraries(kLibraryPath);
    // Without this, an empty list would pass the loop below without checking anything.
    ASSERT_FALSE(needed.empty()) << "objdump listed nothing for " << kLibraryPath;
    for (const std::string& name : needed) EXPECT_TRUE(allowed.contains(name) || isSanitizerRuntime(name)) << name;
}

TEST_F(BundleTest, LoadingAndCreatingTheClassesOpensNoOptionalLibrary) {
    Vst::IAudioProcessor* processor = create<Vst::IAudioProcessor>(kProcessorClassId);
    ASSERT_NE(processor, nullptr);
    Vst::IEditController* controller = create<Vst::IEditController>(kControllerClassId);
    ASSERT_NE(controller, nullptr);

    std::vector<std::string> loaded;
    // Walks all objects loaded in the process, not just the plug-in's, so the test executable must
    // not link the optional libraries either. The lambda captures nothing, as a C callback
    // requires, and gets the vector through the void pointer; returning 0 continues the walk.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* list) {
            static_cast<std::vector<std::string>*>(list)->push_back(info->dlpi_name);
            return 0;
        },
        &loaded);
    // Loaded objects are usually listed by full path, hence the substring search.
    for (const char* soname : {BREVANEQZ_AVCODEC_SONAME, BREVANEQZ_AVUTIL_SONAME, BREVANEQZ_CURL_SONAME})
        for (const std::string& path : loaded) EXPECT_EQ(path.find(soname), std::string::npos) << path;

    processor->release();
    controller->release();
}
#endif

#ifdef BREVANEQZ_BUNDLE_HAS_EDITOR
TEST_F(BundleTest, TheControllerMakesTheEditorView) {
    const TUID controllerId = INLINE_UID(kControllerClassId[0], kControllerClassId[1], kControllerClassId[2],
                                         kControllerClassId[3]);
    void* object = nullptr;
    ASSERT_EQ(factory->createInstance(controllerId, Vst::IEditController::iid, &object), kResultOk);
    auto* controller = static_cast<Vst::IEditController*>(object);
    // The controller is initialized, with no host context, before it is asked for a view, and
    // terminated only after the view is released.
    ASSERT_EQ(controller->initialize(nullptr), kResultOk);
    IPlugView* view = controller->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
#ifdef _WIN32
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
#else
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
#endif
    EXPECT_EQ(view->canResize(), kResultTrue);
    view->release();
    // Any other view name must yield null, not the editor.
    EXPECT_EQ(controller->createView("other"), nullptr);
    controller->terminate();
    controller->release();
}
#endif

}  // namespace
}  // namespace BrevaneQZ
