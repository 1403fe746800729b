#include "ui_timer.h"

#include "base/source/timer.h"
#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/gui/iplugview.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace BrevaneQZ::Platform {

using namespace Steinberg;

namespace {

// A timer registered with a host run loop; it keeps its own reference to the loop so that it
// can unregister even after the controller that made it has detached.
class RunLoopTimer : public U::Extends<Timer, U::Directly<Linux::ITimerHandler>> {
public:
    RunLoopTimer(IPtr<Linux::IRunLoop> loop, ITimerCallback* callback)
        : loop(std::move(loop)), callback(callback) {}
    ~RunLoopTimer() noexcept override { stop(); }

    bool start(uint32 milliseconds) {
        registered = loop->registerTimer(this, milliseconds) == kResultTrue;
        return registered;
    }

    void PLUGIN_API onTimer() override {
        // The callback may stop and release this timer while it runs.
        IPtr<RunLoopTimer> self(this);
        if (registered) callback->onTimer(this);
    }

    void stop() override {
        if (!registered) return;
        registered = false;
        loop->unregisterTimer(this);
    }

private:
    IPtr<Linux::IRunLoop> loop;
    ITimerCallback* callback;
    bool registered = false;
};

struct Attachment {
    const UiTimerHost* owner;
    IPtr<Linux::IRunLoop> loop;
};

// Hosts may initialise plug-in instances on more than one thread; the list is shared.
std::mutex attachmentsMutex;
std::vector<Attachment>& attachments() {
    static std::vector<Attachment> list;
    return list;
}

IPtr<Linux::IRunLoop> currentRunLoop() {
    std::lock_guard lock(attachmentsMutex);
    if (attachments().empty()) return nullptr;
    return attachments().back().loop;
}

Timer* createRunLoopTimer(ITimerCallback* callback, uint32 milliseconds) {
    IPtr<Linux::IRunLoop> loop = currentRunLoop();
    if (!loop || !callback || milliseconds == 0) return nullptr;
    auto* timer = new RunLoopTimer(std::move(loop), callback);
    if (timer->start(milliseconds)) return timer;
    timer->release();
    return nullptr;
}

}  // namespace

void UiTimerHost::attach(FUnknown* hostContext) {
    detach();
    auto loop = U::cast<Linux::IRunLoop>(hostContext);
    if (!loop) return;
    {
        std::lock_guard lock(attachmentsMutex);
        attachments().push_back({this, std::move(loop)});
    }
    InjectCreateTimerFunction(createRunLoopTimer);
}

void UiTimerHost::detach() {
    std::lock_guard lock(attachmentsMutex);
    std::erase_if(attachments(), [this](const Attachment& a) { return a.owner == this; });
}

}  // namespace BrevaneQZ::Platform
