#pragma once
// A small in-process host for controller and processor tests: a host context that makes messages
// and may offer a run loop, the data-exchange service and REAPER's extension, a run loop driven by
// a settable clock, a component handler that records edits and restarts, a connection point that
// records what reaches the processor, and a receiver that keeps the data blocks it is given.

#include "platform/reaper_host.h"

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstdataexchange.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/hostdataexchangehandler.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {

using SteadyTime = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// Sets an environment variable for one scope (unset when value is null) and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void set(const char* name, const char* value);
    std::string name;
    std::string saved;
    bool wasSet;
};

#ifdef _WIN32
inline constexpr char kProfileVariable[] = "USERPROFILE";
#else
inline constexpr char kProfileVariable[] = "HOME";
#endif

struct FakeClock {
    SteadyTime now{std::chrono::hours(1)};
};

#if SMTG_OS_LINUX
// Fires timers only when told to move time forward, each as often as its interval fits. Event
// handlers are kept but never called: the descriptors behind them are not polled. Counts the
// registrations and unregistrations made from inside a timer's callback, which a host walking its
// live table would not survive.
class FakeRunLoop : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Linux::IRunLoop>> {
public:
    explicit FakeRunLoop(FakeClock& clock) : clock(clock) {}

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Moves the clock to `until`, firing every timer that comes due on the way, in time order.
    void advanceTo(SteadyTime until);
    void advanceBy(milliseconds step) { advanceTo(clock.now + step); }

    // Calls every event handler, as the loop does when their descriptors are readable.
    void callHandlers();

    size_t timerCount() const { return timers.size(); }
    size_t handlerCount() const { return handlers.size(); }

    bool refuseTimers = false;
    int changesInCallbacks = 0;

private:
    struct Entry {
        Steinberg::Linux::ITimerHandler* handler;  // not owned: a timer left behind shows up under ASan
        milliseconds interval;
        SteadyTime due;
    };
    FakeClock& clock;
    std::vector<Entry> timers;
    std::vector<Steinberg::Linux::IEventHandler*> handlers;  // not owned, as the timers
    bool inCallback = false;
};
#endif

#ifdef _WIN32
// Dispatches the thread's messages for a while, as a host's UI thread does: the SDK's Win32 timer
// fires through them.
void pumpMessagesFor(milliseconds span);
#endif

// The host's data-exchange service, by the SDK's hosting classes. Blocks the processor sends wait
// until deliver() hands them to the receiver, as a host's UI thread does between its other work.
class FakeDataExchangeHost : public Steinberg::Vst::IDataExchangeHandlerHost {
public:
    Steinberg::Vst::IDataExchangeHandler* service() const { return handler.getInterface(); }
    Steinberg::uint32 deliver() { return handler.sendMainThreadBlocks(); }

    Steinberg::IPtr<Steinberg::Vst::IDataExchangeReceiver> receiver;  // what openQueue finds
    int queuesOpened = 0;
    int queuesClosed = 0;

    bool isProcessorInactive(Steinberg::Vst::IAudioProcessor*) override { return true; }
    Steinberg::IPtr<Steinberg::Vst::IDataExchangeReceiver> findDataExchangeReceiver(
        Steinberg::Vst::IAudioProcessor*) override {
        return receiver;
    }
    bool allowAllocateSize(Steinberg::uint32, Steinberg::uint32, Steinberg::uint32) override { return true; }
    bool isMainThread() override { return true; }
    bool allowQueueListResize(Steinberg::uint32) override { return true; }
    void numberOfQueuesChanged(Steinberg::uint32, Steinberg::uint32) override {}
    void onQueueOpened(Steinberg::Vst::IAudioProcessor*, Steinberg::Vst::DataExchangeQueueID, bool) override {
        ++queuesOpened;
    }
    void onQueueClosed(Steinberg::Vst::IAudioProcessor*, Steinberg::Vst::DataExchangeQueueID, bool) override {
        ++queuesClosed;
    }
    void newBlockReadyToBeSend(Steinberg::Vst::DataExchangeQueueID) override {}

private:
    Steinberg::Vst::HostDataExchangeHandler handler{*this};
};

// Keeps a copy of every data block it receives, in order.
class BlockRecorder : public Steinberg::U::ImplementsNonDestroyable<
                          Steinberg::U::Directly<Steinberg::Vst::IDataExchangeReceiver>> {
public:
    void PLUGIN_API queueOpened(Steinberg::Vst::DataExchangeUserContextID, Steinberg::uint32 size,
                                Steinberg::TBool& background) override {
        blockSize = size;
        background = false;
    }
    void PLUGIN_API queueClosed(Steinberg::Vst::DataExchangeUserContextID) override {}
    void PLUGIN_API onDataExchangeBlocksReceived(Steinberg::Vst::DataExchangeUserContextID, Steinberg::uint32 count,
                                                 Steinberg::Vst::DataExchangeBlock* blocks, Steinberg::TBool) override;

    Steinberg::uint32 blockSize = 0;
    std::vector<std::vector<uint8_t>> blocks;
};

// A REAPER track as the fake host hands it out: the value of every property asked for.
struct FakeReaperTrack {
    double value = 0.0;
    std::vector<std::string> asked;  // the property names, in order
};

class FakeHost : public Steinberg::Vst::HostApplication, public Platform::IReaperHostApplication {
public:
#if SMTG_OS_LINUX
    FakeRunLoop* runLoop = nullptr;  // offered when set
#endif
    FakeDataExchangeHost* dataExchange = nullptr;  // its service offered when set
    bool offersReaper = false;
    bool reaperHasTrackInfo = true;
    std::vector<std::string> reaperLookups;
    FakeReaperTrack* reaperTrack = nullptr;  // the parent track given out, none when null
    std::vector<Steinberg::uint32> reaperParentQueries;

    // A FakeReaperTrack's value; 0.75 without a track.
    static double fakeTrackInfo(Platform::MediaTrack* track, const char* name);

    Steinberg::FUnknown* context() { return static_cast<Steinberg::Vst::IHostApplication*>(this); }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    void* PLUGIN_API getReaperApi(Steinberg::CStringA name) override;
    void* PLUGIN_API getReaperParent(Steinberg::uint32 what) override;
};

class FakeComponentHandler
    : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IComponentHandler>> {
public:
    explicit FakeComponentHandler(const FakeClock& clock) : clock(clock) {}

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override { return edit('b', id, 0.0); }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override {
        return edit('p', id, value);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override { return edit('e', id, 0.0); }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override {
        restarts.push_back({flags, clock.now});
        return Steinberg::kResultOk;
    }

    struct Restart {
        Steinberg::int32 flags;
        SteadyTime at;
    };
    std::vector<Restart> restarts;

    struct Edit {
        char kind;  // 'b' begin, 'p' perform, 'e' end
        Steinberg::Vst::ParamID id;
        Steinberg::Vst::ParamValue value;  // of a perform
        bool operator==(const Edit&) const = default;
    };
    std::vector<Edit> edits;

private:
    Steinberg::tresult edit(char kind, Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) {
        edits.push_back({kind, id, value});
        return Steinberg::kResultOk;
    }
    const FakeClock& clock;
};

// What one message carried when it reached the processor, and what the processor answered.
struct ReceivedMessage {
    std::string id;
    std::map<std::string, Steinberg::int64> ints;  // the integer attributes our messages use
    Steinberg::tresult answer = Steinberg::kResultFalse;
};

// Stands between the controller's connection proxy and the processor.
class RecordingConnection
    : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IConnectionPoint>> {
public:
    explicit RecordingConnection(Steinberg::Vst::IConnectionPoint* target) : target(target) {}

    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint*) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    std::vector<ReceivedMessage> received;

private:
    Steinberg::Vst::IConnectionPoint* target;
};

// A peer that takes every message and does nothing with it.
class NullConnection
    : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IConnectionPoint>> {
public:
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint*) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage*) override { return Steinberg::kResultOk; }
};

// Tells a processor what "BrevaneQZ.EditorOpen" tells it when the editor opens or closes.
void notifyEditorOpen(Steinberg::Vst::IConnectionPoint& processor, bool open);

// A message whose id and attribute list may be missing, as a careless host may send.
class BareMessage : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IMessage>> {
public:
    explicit BareMessage(const char* id) : id(id) {}
    Steinberg::FIDString PLUGIN_API getMessageID() override { return id; }
    void PLUGIN_API setMessageID(Steinberg::FIDString) override {}
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override { return nullptr; }

private:
    const char* id;
};

}  // namespace BrevaneQZ::Testing
