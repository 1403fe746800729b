#include "ui_timer.h"

#include "run_loop_linux.h"

#include "base/source/timer.h"
#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/gui/iplugview.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace BrevaneQZ::Platform {

using namespace Steinberg;

namespace {

// The module keeps one presence on one host run loop: a descriptor (an epoll set of its own, behind
// which the watched descriptors come and go) and a timer ticking every kTickMs (the framework
// timers count ticks). Some hosts walk their live tables while calling back (Qtractor crashes when
// a handler goes from inside onFDIsSet), so the presence is registered and unregistered only from
// outside our callbacks: timers and watches made or ended inside one change only our own tables.
constexpr uint32 kTickMs = 10;

class RunLoopTimer;

class Dispatcher final : public U::Implements<U::Directly<Linux::IEventHandler, Linux::ITimerHandler>> {
public:
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override;
    void PLUGIN_API onTimer() override;
};

struct Source {
    const void* owner;
    IPtr<Linux::IRunLoop> loop;
    bool hostContext;
    bool refused = false;  // the loop would not take the presence
};

struct Watch {
    int fd;
    std::shared_ptr<RunLoopWatch::Callback> callback;
};

class Hub {
public:
    // Never destroyed: at exit the host's loops may be gone already.
    static Hub& instance() {
        static Hub& hub = *new Hub;
        return hub;
    }

    void attach(const void* owner, FUnknown* object, bool hostContext) {
        InjectCreateTimerFunction(createTimer);
        IPtr<Linux::IRunLoop> loop = object ? U::cast<Linux::IRunLoop>(object) : nullptr;
        change([&] {
            eraseSource(owner);
            if (loop) sources.push_back({owner, std::move(loop), hostContext});
        });
    }

    void detach(const void* owner) { attach(owner, nullptr, false); }

    void setStopListener(const UiTimerHost* owner, std::function<void()> callback) {
        std::lock_guard lock(mutex);
        std::erase_if(listeners, [owner](const auto& entry) { return entry.first == owner; });
        if (callback) listeners.emplace_back(owner, std::move(callback));
    }

    bool runs() {
        std::lock_guard lock(mutex);
        return runsLocked();
    }

    void addTimer(RunLoopTimer* timer) { change([&] { timers.push_back(timer); }); }
    void removeTimer(RunLoopTimer* timer) { change([&] { std::erase(timers, timer); }); }

    uint64_t addWatch(int fd, RunLoopWatch::Callback callback, bool& served) {
        uint64_t id = 0;
        change([&] {
            if (!openEpoll()) return;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = nextWatchId;
            if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) return;
            id = nextWatchId++;
            watches[id] = {fd, std::make_shared<RunLoopWatch::Callback>(std::move(callback))};
        });
        std::lock_guard lock(mutex);
        served = id != 0 && presentOn.get() != nullptr;
        return id;
    }

    void setWritable(uint64_t id, bool on) {
        std::lock_guard lock(mutex);
        const auto it = watches.find(id);
        if (it == watches.end()) return;
        epoll_event event{};
        event.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        event.data.u64 = id;
        epoll_ctl(epollFd, EPOLL_CTL_MOD, it->second.fd, &event);
    }

    void removeWatch(uint64_t id) {
        change([&] {
            const auto it = watches.find(id);
            if (it == watches.end()) return;
            epoll_ctl(epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
            watches.erase(it);
        });
    }

    void tick();
    void serveDescriptors();

    // Our callbacks count themselves: inside one, the presence stays where it is.
    struct InCallback {
        InCallback() { ++Hub::instance().depth; }
        ~InCallback() { --Hub::instance().depth; }
    };

private:
    static Timer* createTimer(ITimerCallback* callback, uint32 milliseconds);

    std::vector<std::function<void()>> stopListeners() const {
        std::vector<std::function<void()>> out;
        for (const auto& entry : listeners) out.push_back(entry.second);
        return out;
    }

    // A change of our own tables, then the presence put right; timers that stop because of it
    // (a loop refused the presence) tell the listeners.
    template <typename F>
    void change(F&& body) {
        std::vector<std::function<void()>> stopped;
        {
            std::lock_guard lock(mutex);
            const bool before = runsLocked();
            body();
            settle();
            if (before && !runsLocked()) stopped = stopListeners();
        }
        for (auto& callback : stopped) callback();
    }

    bool runsLocked() const {
        return std::any_of(sources.begin(), sources.end(), [](const Source& s) { return !s.refused; });
    }

    void eraseSource(const void* owner) {
        const auto it =
            std::find_if(sources.begin(), sources.end(), [owner](const Source& s) { return s.owner == owner; });
        if (it == sources.end()) return;
        const IPtr<Linux::IRunLoop> loop = it->loop;
        sources.erase(it);
        // No call is made on a loop once the view or context that gave it is gone, not even when
        // the host removes a view from inside one of our callbacks.
        const bool stillOffered =
            std::any_of(sources.begin(), sources.end(), [&](const Source& s) { return s.loop == loop; });
        if (presentOn == loop && !stillOffered) leave();
    }

    bool openEpoll() {
        if (epollFd < 0) epollFd = epoll_create1(EPOLL_CLOEXEC);
        return epollFd >= 0;
    }

    // The loop to be on: a host context's before a view's; the present one while it qualifies.
    IPtr<Linux::IRunLoop> wantedLoop() const {
        if (timers.empty() && watches.empty()) return nullptr;
        for (const bool hostContext : {true, false}) {
            const Source* first = nullptr;
            for (const Source& s : sources) {
                if (s.refused || s.hostContext != hostContext) continue;
                if (s.loop == presentOn) return presentOn;
                if (!first) first = &s;
            }
            if (first) return first->loop;
        }
        return nullptr;
    }

    // Inside a callback only a presence that had to leave its loop moves on at once.
    void settle() {
        if (depth > 0 && presentOn) return;
        for (;;) {
            const IPtr<Linux::IRunLoop> wanted = wantedLoop();
            if (presentOn && presentOn != wanted) leave();
            if (!wanted || presentOn) break;
            if (enter(wanted)) break;
            for (Source& s : sources)
                if (s.loop == wanted) s.refused = true;
        }
        if (!presentOn && watches.empty() && epollFd >= 0) {
            close(epollFd);
            epollFd = -1;
        }
    }

    bool enter(const IPtr<Linux::IRunLoop>& loop) {
        if (!openEpoll()) return false;
        if (!dispatcher) dispatcher = owned(new Dispatcher);
        if (loop->registerEventHandler(dispatcher, epollFd) != kResultTrue) return false;
        if (loop->registerTimer(dispatcher, kTickMs) != kResultTrue) {
            loop->unregisterEventHandler(dispatcher);
            return false;
        }
        presentOn = loop;
        return true;
    }

    void leave() {
        presentOn->unregisterTimer(dispatcher);
        presentOn->unregisterEventHandler(dispatcher);
        presentOn = nullptr;
    }

    std::mutex mutex;
    std::vector<Source> sources;
    std::vector<std::pair<const UiTimerHost*, std::function<void()>>> listeners;
    std::vector<RunLoopTimer*> timers;  // each removes itself when stopped
    std::map<uint64_t, Watch> watches;
    uint64_t nextWatchId = 1;
    int epollFd = -1;
    IPtr<Dispatcher> dispatcher;
    IPtr<Linux::IRunLoop> presentOn;  // where the dispatcher is registered
    int depth = 0;                    // UI thread only
};

// A framework timer counted in ticks of the presence: its period rounds up to whole ticks.
class RunLoopTimer final : public Timer {
public:
    RunLoopTimer(ITimerCallback* callback, uint32 milliseconds) : callback(callback), period(milliseconds) {
        running = true;
        Hub::instance().addTimer(this);
    }
    ~RunLoopTimer() noexcept override { stop(); }

    void stop() override {
        if (!running) return;
        running = false;
        Hub::instance().removeTimer(this);
    }

    void tick() {
        elapsed += kTickMs;
        if (!running || elapsed < period) return;
        elapsed = 0;
        callback->onTimer(this);
    }

private:
    ITimerCallback* callback;
    uint32 period;
    uint32 elapsed = 0;
    bool running = false;
};

Timer* Hub::createTimer(ITimerCallback* callback, uint32 milliseconds) {
    if (!callback || milliseconds == 0) return nullptr;
    return new RunLoopTimer(callback, milliseconds);
}

void Hub::tick() {
    // Held for the round: a callback may stop and release any timer, its own too.
    std::vector<IPtr<RunLoopTimer>> round;
    {
        std::lock_guard lock(mutex);
        for (RunLoopTimer* t : timers) round.emplace_back(t);
    }
    for (const auto& timer : round) timer->tick();
}

void Hub::serveDescriptors() {
    int fd = -1;
    {
        std::lock_guard lock(mutex);
        fd = epollFd;
    }
    if (fd < 0) return;
    // One round per call: the host calls again while anything is left.
    epoll_event events[16];
    const int count = epoll_wait(fd, events, 16, 0);
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<RunLoopWatch::Callback> callback;
        {
            std::lock_guard lock(mutex);
            // A callback before this one may have stopped this watch.
            const auto it = watches.find(events[i].data.u64);
            if (it == watches.end()) continue;
            callback = it->second.callback;
        }
        uint32_t what = 0;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) what |= RunLoopWatch::kReadable;
        if (events[i].events & EPOLLOUT) what |= RunLoopWatch::kWritable;
        (*callback)(what);
    }
}

void Dispatcher::onFDIsSet(Linux::FileDescriptor) {
    IPtr<Dispatcher> self(this);
    Hub::InCallback inside;
    Hub::instance().serveDescriptors();
}

void Dispatcher::onTimer() {
    IPtr<Dispatcher> self(this);
    Hub::InCallback inside;
    Hub::instance().tick();
}

}  // namespace

UiTimerHost::~UiTimerHost() {
    Hub::instance().setStopListener(this, nullptr);
    detach();
}

void UiTimerHost::attach(FUnknown* hostContext) { Hub::instance().attach(this, hostContext, true); }
void UiTimerHost::detach() { Hub::instance().detach(this); }
void UiTimerHost::whenTimersStop(std::function<void()> callback) {
    Hub::instance().setStopListener(this, std::move(callback));
}

void ViewRunLoop::attach(FUnknown* plugFrame) { Hub::instance().attach(this, plugFrame, false); }
void ViewRunLoop::detach() { Hub::instance().detach(this); }

bool uiTimersRun() { return Hub::instance().runs(); }

bool RunLoopWatch::start(int descriptor, Callback callback) {
    stop();
    bool served = false;
    id = Hub::instance().addWatch(descriptor, std::move(callback), served);
    return served;
}

void RunLoopWatch::watchWritable(bool on) {
    if (id) Hub::instance().setWritable(id, on);
}

void RunLoopWatch::stop() {
    if (!id) return;
    Hub::instance().removeWatch(id);
    id = 0;
}

}  // namespace BrevaneQZ::Platform
