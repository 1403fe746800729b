#include "test_host.h"

#include "engine/message_ids.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace BrevaneQZ::Testing {

using namespace Steinberg;

#ifdef _WIN32
namespace {

// Names and values are UTF-8; the narrow environment calls would read them in the ANSI code page.
std::wstring wide(const char* utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8))).wstring();
}

std::string utf8(const wchar_t* text) {
    const std::u8string bytes = std::filesystem::path(text).u8string();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace
#endif

ScopedEnv::ScopedEnv(const char* name, const char* value) : name(name) {
#ifdef _WIN32
    const wchar_t* current = _wgetenv(wide(name).c_str());
    wasSet = current != nullptr;
    if (wasSet) saved = utf8(current);
#else
    const char* current = std::getenv(name);
    wasSet = current != nullptr;
    if (wasSet) saved = current;
#endif
    set(name, value);
}

ScopedEnv::~ScopedEnv() { set(name.c_str(), wasSet ? saved.c_str() : nullptr); }

void ScopedEnv::set(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value removes a variable on Windows; tests of an empty value are POSIX only.
    _wputenv_s(wide(name).c_str(), value ? wide(value).c_str() : L"");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

#if SMTG_OS_LINUX
tresult PLUGIN_API FakeRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
    if (inCallback) ++changesInCallbacks;
    if (!handler || fd < 0) return kResultFalse;
    handlers.push_back(handler);
    return kResultTrue;
}

tresult PLUGIN_API FakeRunLoop::unregisterEventHandler(Linux::IEventHandler* handler) {
    if (inCallback) ++changesInCallbacks;
    return std::erase(handlers, handler) > 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API FakeRunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) {
    if (inCallback) ++changesInCallbacks;
    if (refuseTimers || !handler || ms == 0) return kResultFalse;
    timers.push_back({handler, milliseconds(ms), clock.now + milliseconds(ms)});
    return kResultTrue;
}

tresult PLUGIN_API FakeRunLoop::unregisterTimer(Linux::ITimerHandler* handler) {
    if (inCallback) ++changesInCallbacks;
    const auto removed = std::erase_if(timers, [handler](const Entry& e) { return e.handler == handler; });
    return removed > 0 ? kResultTrue : kResultFalse;
}

void FakeRunLoop::advanceTo(SteadyTime until) {
    for (;;) {
        // Looked up afresh each time: a timer callback may register or unregister timers.
        auto next = std::min_element(timers.begin(), timers.end(),
                                     [](const Entry& a, const Entry& b) { return a.due < b.due; });
        if (next == timers.end() || next->due > until) break;
        clock.now = next->due;
        next->due += next->interval;
        inCallback = true;
        next->handler->onTimer();
        inCallback = false;
    }
    clock.now = until;
}

void FakeRunLoop::callHandlers() {
    inCallback = true;
    for (Linux::IEventHandler* handler : std::vector(handlers)) handler->onFDIsSet(-1);
    inCallback = false;
}

#endif

#ifdef _WIN32
void pumpMessagesFor(milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(5);
    }
}
#endif

void PLUGIN_API BlockRecorder::onDataExchangeBlocksReceived(Vst::DataExchangeUserContextID, uint32 count,
                                                            Vst::DataExchangeBlock* received, TBool) {
    for (uint32 i = 0; received && i < count; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(received[i].data);
        blocks.emplace_back(bytes, bytes + (bytes ? received[i].size : 0));
    }
}

tresult PLUGIN_API FakeHost::queryInterface(const TUID iid, void** obj) {
#if SMTG_OS_LINUX
    if (runLoop && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        runLoop->addRef();
        *obj = static_cast<Linux::IRunLoop*>(runLoop);
        return kResultOk;
    }
#endif
    if (dataExchange && FUnknownPrivate::iidEqual(iid, Vst::IDataExchangeHandler::iid)) {
        Vst::IDataExchangeHandler* service = dataExchange->service();
        service->addRef();
        *obj = service;
        return kResultOk;
    }
    if (offersReaper && FUnknownPrivate::iidEqual(iid, Platform::IReaperHostApplication::iid)) {
        *obj = static_cast<Platform::IReaperHostApplication*>(this);
        return kResultOk;
    }
    return HostApplication::queryInterface(iid, obj);
}

void* PLUGIN_API FakeHost::getReaperApi(CStringA name) {
    reaperLookups.emplace_back(name ? name : "");
    if (reaperHasTrackInfo && name && std::strcmp(name, Platform::kGetMediaTrackInfoValueName) == 0)
        return reinterpret_cast<void*>(&fakeTrackInfo);
    return nullptr;
}

void* PLUGIN_API FakeHost::getReaperParent(uint32 what) {
    reaperParentQueries.push_back(what);
    return what == Platform::kReaperParentTrack ? reaperTrack : nullptr;
}

double FakeHost::fakeTrackInfo(Platform::MediaTrack* track, const char* name) {
    if (!track) return 0.75;
    auto* fake = reinterpret_cast<FakeReaperTrack*>(track);
    fake->asked.emplace_back(name ? name : "");
    return fake->value;
}

void notifyEditorOpen(Vst::IConnectionPoint& processor, bool open) {
    auto message = owned(new Vst::HostMessage);
    message->setMessageID(kMsgEditorOpen);
    message->getAttributes()->setInt(kAttrOpen, open ? 1 : 0);
    processor.notify(message);
}

tresult PLUGIN_API RecordingConnection::notify(Vst::IMessage* message) {
    ReceivedMessage entry;
    entry.id = message && message->getMessageID() ? message->getMessageID() : "";
    if (Vst::IAttributeList* attributes = message ? message->getAttributes() : nullptr) {
        for (const char* name : {"open", "on", "target", "listen", "reset"}) {
            int64 value = 0;
            if (attributes->getInt(name, value) == kResultOk) entry.ints[name] = value;
        }
    }
    entry.answer = target->notify(message);
    received.push_back(entry);
    return entry.answer;
}

}  // namespace BrevaneQZ::Testing
