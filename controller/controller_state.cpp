#include "controller.h"
#include "controller_state_chunk.h"

#include "pluginterfaces/base/ibstream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace BrevaneQZ {

using namespace Steinberg;

namespace {

// Far more than any chunk we write (a few hundred bytes); a longer stream is cut here.
constexpr size_t kMaxStateBytes = 16384;
constexpr int32 kStatePieceBytes = 256;

// Whatever the stream gives, up to the cap. The cap counts bytes, not reads: a stream that hands
// out short pieces still delivers the whole chunk. A failed or empty read is the end.
std::vector<uint8_t> readStateBytes(IBStream& stream) {
    std::vector<uint8_t> bytes;
    uint8_t piece[kStatePieceBytes];
    while (bytes.size() < kMaxStateBytes) {
        const auto want = static_cast<int32>(std::min<size_t>(kStatePieceBytes, kMaxStateBytes - bytes.size()));
        int32 got = 0;
        if (stream.read(piece, want, &got) != kResultOk || got <= 0 || got > want) break;
        bytes.insert(bytes.end(), piece, piece + got);
    }
    return bytes;
}

}  // namespace

tresult PLUGIN_API BrevaneQZController::getState(IBStream* stream) {
    if (!stream) return kResultFalse;
    // Each record is copied under its own lock; none is held across the stream call.
    ControllerState state;
    state.preset = copyLoadedPreset();
    state.target = getLoudnessTarget();
    state.codec = getCodecSettings();
    if (services.editorSizes) state.size = services.editorSizes->uiSizeFor(this);

    std::vector<uint8_t> bytes = writeControllerState(state);
    const auto length = static_cast<int32>(bytes.size());
    int32 written = 0;
    // A host whose stream took only part of the chunk must not believe it was saved.
    if (stream->write(bytes.data(), length, &written) != kResultOk || written != length) return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API BrevaneQZController::setState(IBStream* stream) {
    if (!stream) return kResultFalse;
    RestoredControllerState state = readControllerState(readStateBytes(*stream));

    // The registry takes the size only for a controller it holds an entry for.
    if (state.size && services.editorSizes) services.editorSizes->storeUiSize(this, *state.size);
    {
        std::lock_guard lock(presetMutex);
        loadedPreset = std::move(state.preset);
    }
    setLoudnessTarget(state.target);
    {
        std::lock_guard lock(codecSettingsMutex);
        codecSettings = state.codec;
    }
    sendCodecState();
    return kResultOk;
}

}  // namespace BrevaneQZ
