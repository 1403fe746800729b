#pragma once
// What the editor's tests share: a plug frame that accepts, refuses or calls back into the view
// from inside resizeView, a page file in a folder of its own, and a controller with its entry in
// the process's size registry, over the fake browser and display.

#include "fake_editor_platform.h"
#include "temp_profile.h"
#include "test_host.h"

#include "controller/controller.h"
#include "editor/qz_editor_view.h"
#include "uisize/ui_size_registry.h"

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

namespace BrevaneQZ::Testing {

class FakePlugFrame : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::IPlugFrame>> {
public:
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override {
        requests.push_back(*rect);
        if (during) during(*view, *rect);
        if (!accept) return Steinberg::kResultFalse;
        if (callsOnSize) view->onSize(rect);
        return Steinberg::kResultOk;
    }

    bool accept = true;
    bool callsOnSize = true;
    // Runs inside resizeView, before the answer: a host that calls the view back.
    std::function<void(Steinberg::IPlugView&, Steinberg::ViewRect&)> during;
    std::vector<Steinberg::ViewRect> requests;
};

// index.html in a fresh folder, removed afterwards.
class TempPage {
public:
    TempPage() : folder(std::filesystem::temp_directory_path() / ("bqz-page-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(folder / "Resources");
        std::ofstream(path()) << "<!doctype html><title>page</title>";
    }
    ~TempPage() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string path() const { return (folder / "Resources" / "index.html").string(); }
    std::string missing() const { return (folder / "Resources" / "missing.html").string(); }

private:
    std::filesystem::path folder;
};

inline void* const kParentWindow = reinterpret_cast<void*>(0x2a00);
#ifdef _WIN32
inline const Steinberg::FIDString kWindowType = Steinberg::kPlatformTypeHWND;
#else
inline const Steinberg::FIDString kWindowType = Steinberg::kPlatformTypeX11EmbedWindowID;
#endif

inline bool operator==(const Steinberg::ViewRect& a, const Steinberg::ViewRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline Steinberg::ViewRect sizeOf(Steinberg::IPlugView& view) {
    Steinberg::ViewRect rect;
    view.getSize(&rect);
    return rect;
}

// A controller with its size registry entry, the fake platform reset to "no monitor known".
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeBrowserBackend() = {};
        fakeDisplay() = {};
        controller = Steinberg::owned(new BrevaneQZController({.editorSizes = &uiSizeRegistry()}));
        ASSERT_EQ(controller->initialize(host.context()), Steinberg::kResultOk);
    }
    void TearDown() override { controller->terminate(); }

    Steinberg::IPtr<QzEditorView> makeView(const UiSize& size = {}, double dpiScale = 1.0, int32_t workWidth = 0,
                                           int32_t workHeight = 0, std::vector<Bindings*> bindings = {}) {
        return Steinberg::owned(new QzEditorView(controller.get(), "BrevaneQZ", std::move(bindings), size, dpiScale,
                                                 workWidth, workHeight, page.path()));
    }
    void attach(QzEditorView& view) {
        view.setFrame(&frame);
        ASSERT_EQ(view.attached(kParentWindow, kWindowType), Steinberg::kResultOk);
    }
    UiSize stored() {
        UiSize size;
        EXPECT_TRUE(uiSizeRegistry().lookup(controller.get(), size));
        return size;
    }

    TempProfile profile;
    TempPage page;
    FakeHost host;
    FakePlugFrame frame;
    Steinberg::IPtr<BrevaneQZController> controller;
};

}  // namespace BrevaneQZ::Testing
