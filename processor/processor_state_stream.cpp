#include "processor_state_stream.h"

#include "base/source/fstreamer.h"

namespace BrevaneQZ {

using namespace Steinberg;

tresult writeProcessorStateStream(IBStream* stream, const ParamValues& values) {
    if (!stream) return kResultFalse;
    const auto bytes = writeProcessorState(values);
    IBStreamer streamer(stream, kLittleEndian);
    const auto size = static_cast<TSize>(bytes.size());
    return streamer.writeRaw(bytes.data(), size) == size ? kResultOk : kResultFalse;
}

std::optional<ProcessorStateContent> readProcessorStateStream(IBStream* stream) {
    if (!stream) return std::nullopt;
    // Everything past the current layout is ignored, so the current size is all we read.
    uint8_t bytes[kProcessorStateSize];
    IBStreamer streamer(stream, kLittleEndian);
    TSize got = 0;
    while (got < static_cast<TSize>(sizeof bytes)) {
        const TSize n = streamer.readRaw(bytes + got, static_cast<TSize>(sizeof bytes) - got);
        if (n <= 0) break;
        got += n;
    }
    return parseProcessorState({bytes, static_cast<size_t>(got)});
}

}  // namespace BrevaneQZ
