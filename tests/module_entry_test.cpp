// Loads the built bundle the way a host does (on Windows LoadLibrary, InitDll and
// GetPluginFactory from the DLL; on Linux the shared object's entry), then reads its factory.

#include "engine/plugin_ids.h"

#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/hosting/module.h"

#include <gtest/gtest.h>

#include <string>

namespace {

VST3::UID classUid(const uint32_t (&words)[4]) {
    return VST3::UID::fromTUID(Steinberg::FUID(words[0], words[1], words[2], words[3]).toTUID());
}

class ModuleEntry : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        module = VST3::Hosting::Module::create(BREVANEQZ_BUNDLE_PATH, error);
        ASSERT_TRUE(module) << error;
    }
    static void TearDownTestSuite() { module.reset(); }  // ExitDll

    static inline VST3::Hosting::Module::Ptr module;
};

TEST_F(ModuleEntry, FactoryDescribesVendorWithUnicodeStrings) {
    const auto info = module->getFactory().info();
    EXPECT_EQ(info.vendor(), BrevaneQZ::kVendorName);
    EXPECT_EQ(info.url(), BrevaneQZ::kVendorUrl);
    EXPECT_EQ(info.email(), BrevaneQZ::kVendorEmail);
    EXPECT_EQ(info.flags(), 16);
}

TEST_F(ModuleEntry, ProcessorClassComesFirstThenController) {
    const auto classes = module->getFactory().classInfos();
    ASSERT_EQ(classes.size(), 2u);

    const auto& processor = classes[0];
    EXPECT_EQ(processor.ID(), classUid(BrevaneQZ::kProcessorClassId));
    EXPECT_EQ(processor.category(), "Audio Module Class");
    EXPECT_EQ(processor.name(), "BrevaneQZ");
    EXPECT_EQ(processor.subCategoriesString(), "Fx|Dynamics");
    EXPECT_EQ(processor.version(), "1.2.0.0");
    EXPECT_EQ(processor.cardinality(), 0x7FFFFFFF);
    EXPECT_EQ(processor.classFlags(), 1u);

    const auto& controller = classes[1];
    EXPECT_EQ(controller.ID(), classUid(BrevaneQZ::kControllerClassId));
    EXPECT_EQ(controller.category(), "Component Controller Class");
    EXPECT_EQ(controller.name(), "BrevaneQZController");
    EXPECT_EQ(controller.subCategoriesString(), "");
    EXPECT_EQ(controller.version(), "1.2.0.0");
    EXPECT_EQ(controller.cardinality(), 0x7FFFFFFF);
    EXPECT_EQ(controller.classFlags(), 0u);
}

TEST_F(ModuleEntry, CreatesBothClassesAcrossTheModuleBoundary) {
    const auto& factory = module->getFactory();
    EXPECT_TRUE(factory.createInstance<Steinberg::Vst::IComponent>(classUid(BrevaneQZ::kProcessorClassId)));
    EXPECT_TRUE(factory.createInstance<Steinberg::Vst::IEditController>(classUid(BrevaneQZ::kControllerClassId)));
}

}  // namespace
