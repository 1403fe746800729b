#pragma once
// The codec's delay per target and rate, and which targets the system can encode at each codec
// rate: both learnt by running the codec once on a known signal and cached for the process. One
// process-wide mutex guards both caches; the codec always runs outside it.

#include "codec/codec_probe_result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace BrevaneQZ::Codec {

inline constexpr int32_t kMaxCodecDelay = 4096;

// By how many codec-rate samples the decoded output trails the input (0 to kMaxCodecDelay), or
// -1 with error set. The calling thread holds a CodecThreadScope.
int32_t measureCodecDelay(int32_t target, int32_t rate, std::string& error);

// The lag (0 to kMaxCodecDelay) at which the left channel of `decoded` (interleaved stereo)
// correlates best with `source`, over source samples n/20 to n/4 - 1; -1 when no lag reaches half
// of that stretch's energy or the decoded output is too short.
int32_t codecDelayFromRoundTrip(const std::vector<float>& source, const std::vector<float>& decoded);

// The process's probe result, probing on the calling thread when none is cached yet.
CodecProbeResult probeCodecs();

// Copies the cached result and returns true once a probe has finished; never starts one.
bool codecProbeResult(CodecProbeResult& out);

// The body of the controller's probe thread.
void codecProbeThread();

}  // namespace BrevaneQZ::Codec
