#pragma once
// Runs a BrevaneQZProcessor the way a host does: set up, activated, fed stereo blocks of any
// size with the parameter edits queued since the last block.

#include "processor/processor.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace BrevaneQZ {

class ProcessorHarness {
public:
    // The harness's own host context unless another is given.
    explicit ProcessorHarness(double rate, Steinberg::int32 maxBlock = 4096, Steinberg::FUnknown* context = nullptr)
        : maxBlock(maxBlock) {
        processor = Steinberg::owned(new BrevaneQZProcessor);
        processor->initialize(context ? context : static_cast<Steinberg::FUnknown*>(&host));
        setup(rate);
    }
    ~ProcessorHarness() {
        processor->setProcessing(false);
        processor->setActive(false);
        processor->terminate();
    }

    // setupProcessing and activation, as a host does after a rate or latency change.
    void setup(double rate) {
        processor->setProcessing(false);
        processor->setActive(false);
        Steinberg::Vst::ProcessSetup s{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, maxBlock, rate};
        processor->setupProcessing(s);
        processor->setActive(true);
        processor->setProcessing(true);
    }

    // Queued for the next block.
    void set(Steinberg::Vst::ParamID id, double normalized) {
        Steinberg::int32 queue = 0, point = 0;
        changes.addParameterData(id, queue)->addPoint(0, normalized, point);
    }

    // Points at the block's buffers and edits; process(data) then runs it.
    void prepareBlock(const float* inL, const float* inR, float* outL, float* outR, Steinberg::int32 n) {
        inChannels[0] = const_cast<float*>(inL);
        inChannels[1] = const_cast<float*>(inR);
        outChannels[0] = outL;
        outChannels[1] = outR;
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = inChannels;
        out.channelBuffers32 = outChannels;
        data = {};
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = n;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.inputParameterChanges = &changes;
    }
    void finishBlock() { changes.clearQueue(); }

    // Processes whole signals in blocks whose sizes repeat `blocks`.
    void run(const std::vector<float>& inL, const std::vector<float>& inR, std::vector<float>& outL,
             std::vector<float>& outR, const std::vector<Steinberg::int32>& blocks = {512}) {
        outL.assign(inL.size(), 0.0f);
        outR.assign(inR.size(), 0.0f);
        size_t done = 0, b = 0;
        while (done < inL.size()) {
            const auto n = static_cast<Steinberg::int32>(
                std::min<size_t>(static_cast<size_t>(blocks[b++ % blocks.size()]), inL.size() - done));
            prepareBlock(&inL[done], &inR[done], &outL[done], &outR[done], n);
            processor->process(data);
            finishBlock();
            done += static_cast<size_t>(n);
        }
    }

    Steinberg::Vst::HostApplication host;
    Steinberg::IPtr<BrevaneQZProcessor> processor;
    Steinberg::Vst::ParameterChanges changes{64};
    Steinberg::Vst::ProcessData data{};

private:
    Steinberg::int32 maxBlock;
    Steinberg::Vst::AudioBusBuffers in{}, out{};
    float* inChannels[2] = {};
    float* outChannels[2] = {};
};

}  // namespace BrevaneQZ
