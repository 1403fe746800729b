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
#endif

#include <cstring>
#include <string>

namespace BrevaneQZ {
namespace {

using namespace Steinberg;

// The module entry and exit each platform's hosts call around GetPluginFactory.
#ifdef _WIN32
using Library = HMODULE;
Library openLibrary() {
    const auto path = std::filesystem::path(BREVANEQZ_BUNDLE "/Contents/x86_64-win/BrevaneQZ.vst3").make_preferred();
    return LoadLibraryW(path.c_str());
}
std::string openError() { return "LoadLibraryW failed with error " + std::to_string(GetLastError()); }
template <typename F>
F symbol(Library library, const char* name) {
    // Through void*: FARPROC's own signature is a placeholder.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
bool enterModule(Library library) {
    auto entry = symbol<bool (*)()>(library, "InitDll");
    return entry && entry();
}
void leaveModule(Library library) {
    if (auto exit = symbol<bool (*)()>(library, "ExitDll")) exit();
    FreeLibrary(library);
}
#else
using Library = void*;
Library openLibrary() {
    return dlopen(BREVANEQZ_BUNDLE "/Contents/x86_64-linux/BrevaneQZ.so", RTLD_NOW | RTLD_LOCAL);
}
std::string openError() { return dlerror(); }
template <typename F>
F symbol(Library library, const char* name) { return reinterpret_cast<F>(dlsym(library, name)); }
bool enterModule(Library library) {
    auto entry = symbol<bool (*)(void*)>(library, "ModuleEntry");
    return entry && entry(library);
}
void leaveModule(Library library) {
    if (auto exit = symbol<bool (*)()>(library, "ModuleExit")) exit();
    dlclose(library);
}
#endif

class BundleTest : public ::testing::Test {
protected:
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
        if (factory) factory->release();
        if (library) leaveModule(library);
    }

    Library library = nullptr;
    IPluginFactory* (*getFactory)() = nullptr;
    IPluginFactory* factory = nullptr;
};

TEST_F(BundleTest, FactoryIsCreatedOnceAndShared) {
    IPluginFactory* again = getFactory();
    EXPECT_EQ(again, factory);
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
    FUnknownPtr<IPluginFactory2> factory2(factory);
    ASSERT_TRUE(factory2);

    struct Expected { const uint32_t* id; const char* category; const char* name; uint32 flags; const char* sub; };
    const Expected expected[] = {
        {kProcessorClassId, "Audio Module Class", "BrevaneQZ", 1, "Fx|Dynamics"},
        {kControllerClassId, "Component Controller Class", "BrevaneQZController", 0, ""},
    };
    for (int32 i = 0; i < 2; ++i) {
        PClassInfo2 info;
        ASSERT_EQ(factory2->getClassInfo2(i, &info), kResultOk);
        const Expected& e = expected[i];
        const TUID cid = INLINE_UID(e.id[0], e.id[1], e.id[2], e.id[3]);
        EXPECT_EQ(std::memcmp(info.cid, cid, sizeof(TUID)), 0) << i;
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(info.category, e.category);
        EXPECT_STREQ(info.name, e.name);
        EXPECT_EQ(info.classFlags, e.flags);
        EXPECT_STREQ(info.subCategories, e.sub);
        EXPECT_STREQ(info.vendor, "");
        EXPECT_STREQ(info.version, kPluginVersion);
        EXPECT_STREQ(info.sdkVersion, kVstVersionString);
    }
}

TEST_F(BundleTest, CreatesEachClassByItsInterface) {
    const TUID processorId = INLINE_UID(kProcessorClassId[0], kProcessorClassId[1], kProcessorClassId[2],
                                        kProcessorClassId[3]);
    const TUID controllerId = INLINE_UID(kControllerClassId[0], kControllerClassId[1], kControllerClassId[2],
                                         kControllerClassId[3]);
    void* processor = nullptr;
    ASSERT_EQ(factory->createInstance(processorId, Vst::IAudioProcessor::iid, &processor), kResultOk);
    static_cast<Vst::IAudioProcessor*>(processor)->release();

    void* controller = nullptr;
    ASSERT_EQ(factory->createInstance(controllerId, Vst::IEditController::iid, &controller), kResultOk);
    static_cast<Vst::IEditController*>(controller)->release();
}

#ifdef BREVANEQZ_BUNDLE_HAS_EDITOR
TEST_F(BundleTest, TheControllerMakesTheEditorView) {
    const TUID controllerId = INLINE_UID(kControllerClassId[0], kControllerClassId[1], kControllerClassId[2],
                                         kControllerClassId[3]);
    void* object = nullptr;
    ASSERT_EQ(factory->createInstance(controllerId, Vst::IEditController::iid, &object), kResultOk);
    auto* controller = static_cast<Vst::IEditController*>(object);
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
    EXPECT_EQ(controller->createView("other"), nullptr);
    controller->terminate();
    controller->release();
}
#endif

}  // namespace
}  // namespace BrevaneQZ
