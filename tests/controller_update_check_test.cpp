// The controller that the factory makes hands its configuration to the process's update checker.

#include "test_host.h"

#include "controller/controller.h"
#include "update/update_checker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace BrevaneQZ::Testing {
namespace {

namespace fs = std::filesystem;
using namespace Steinberg;

TEST(ControllerUpdateCheck, TheFactoryControllerStartsTheProcessCheckerWithTheUsersSettings) {
    const fs::path profile = fs::temp_directory_path() / "brevaneqz-controller-update-check-test";
    const fs::path folder = profile / "Documents" / "BrevaneQZ";
    fs::create_directories(folder);
    // Checking off: the checker must have read this file, and it asks nobody.
    std::ofstream(folder / "update-settings.txt", std::ios::binary) << "brevaneqz-update-settings 1\ncheck=0\n";
    ScopedEnv environment(kProfileVariable, profile.string().c_str());

    auto* unknown = BrevaneQZController::createInstance(nullptr);
    ASSERT_NE(unknown, nullptr);
    IPtr<Vst::IEditController> controller(static_cast<Vst::IEditController*>(unknown), false);
    ASSERT_EQ(controller->initialize(nullptr), kResultOk);
    const UpdateCheckResult result = UpdateChecker::instance().result();
    EXPECT_FALSE(result.enabled);
    EXPECT_FALSE(result.checked);
    controller->terminate();

    std::error_code ec;
    fs::remove_all(profile, ec);
}

}  // namespace
}  // namespace BrevaneQZ::Testing
