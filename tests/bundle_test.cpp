// The built bundle as a host loads it: the exported factory and its two classes.

#include "engine/plugin_ids.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace BrevaneQZ {
namespace {

using namespace Steinberg;

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = dlopen(BREVANEQZ_BUNDLE "/Contents/x86_64-linux/BrevaneQZ.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry"));
        getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(library, "GetPluginFactory"));
        ASSERT_TRUE(entry && getFactory);
        ASSERT_TRUE(entry(library));
        factory = getFactory();
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override {
        if (factory) factory->release();
        if (library) {
            if (auto exit = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit"))) exit();
            dlclose(library);
        }
    }

    void* library = nullptr;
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

}  // namespace
}  // namespace BrevaneQZ
