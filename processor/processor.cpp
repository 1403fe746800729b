/*
 * Runs the host's audio through the limiter engine, measures the result, and sends meter blocks
 * and loudness reports to the controller. The host's calls and the controller's messages leave
 * atomic flags (settingsDirty, resetRequested, editorOpen) that process() reads at the start of a
 * block, so settings and loudness resets take effect between blocks. processSamples() then passes
 * each chunk through the engine, the output detectors, the codec preview and the meters.
 * setupProcessing() has to come before audio runs, since it gives every part that depends on the
 * sample rate its rate.
 */
#include "processor.h"

#include "engine/latency.h"
#include "engine/levels.h"
#include "engine/message_ids.h"
#include "engine/plugin_ids.h"
#include "processor_state_stream.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace BrevaneQZ {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Gives the fallback when there is no attribute list or the attribute cannot be read, so each
// message handler states its own default for a missing value.
int64 readInt(IAttributeList* attributes, const char* id, int64 fallback) {
    int64 value = fallback;
    if (attributes && attributes->getInt(id, value) == kResultOk) return value;
    return fallback;
}

}  // namespace

// The defaults are written directly, without the dirty flag: setupProcessing() and setActive()
// raise it before audio runs. The controller class id lets the host find the edit controller that
// belongs to this processor.
BrevaneQZProcessor::BrevaneQZProcessor() : meterExchange(this, configureMeterExchange) {
    BrevaneQZ::resetParameterValues(paramValues);
    setControllerClass(FUID(kControllerClassId[0], kControllerClassId[1], kControllerClassId[2],
                            kControllerClassId[3]));
}

BrevaneQZProcessor::~BrevaneQZProcessor() = default;

FUnknown* BrevaneQZProcessor::createInstance(void*) {
    auto* processor = new (std::nothrow) BrevaneQZProcessor;
    // FUnknown is reached through more than one base class, so the cast names the one to go
    // through. A failed allocation gives the host null instead of an exception.
    return processor ? static_cast<IAudioProcessor*>(processor) : nullptr;
}

// Leaves the engine alone: the flag makes the next process() call derive the settings from the
// restored defaults.
void BrevaneQZProcessor::resetParameterValues() {
    BrevaneQZ::resetParameterValues(paramValues);
    settingsDirty.store(true, std::memory_order_release);
}

int BrevaneQZProcessor::isSwitchOn(uint32_t id) const {
    // The index test comes first, so an unknown id reads as off and its value is never asked for.
    // The result is 1 or 0 because the meter block stores its states as numbers.
    return parameterIndex(id) >= 0 && getParameterValue(id) >= 0.5f ? 1 : 0;
}

// process() calls this before it touches any samples, so one block never runs with two sets of
// settings. The copy in settings also serves the codec preview (bypass, ceiling) and the meter
// block.
void BrevaneQZProcessor::updateSettings() {
    settings = settingsFromParameters(paramValues);
    engine.applySettings(settings);
}

tresult PLUGIN_API BrevaneQZProcessor::initialize(FUnknown* context) {
    if (AudioEffect::initialize(context) != kResultOk) return kResultFalse;
    // One stereo bus each way is the layout that setBusArrangements() insists on and process()
    // reads as bus 0.
    addAudioInput(STR16("Stereo In"), SpeakerArr::kStereo);
    addAudioOutput(STR16("Stereo Out"), SpeakerArr::kStereo);
    timerHost.attach(context);
    return kResultOk;
}

tresult PLUGIN_API BrevaneQZProcessor::terminate() {
    // The codec preview stops first, while the timer host and the base class are still in place.
    codecPreview.shutdown();
    timerHost.detach();
    return AudioEffect::terminate();
}

tresult PLUGIN_API BrevaneQZProcessor::connect(IConnectionPoint* other) {
    const tresult result = AudioEffect::connect(other);
    if (result != kResultOk) return result;
    // The meter exchange learns of the peer only after the base class has accepted the connection;
    // disconnect() undoes the two steps in reverse order.
    meterExchange.onConnect(other, getHostContext());
    return kResultOk;
}

tresult PLUGIN_API BrevaneQZProcessor::disconnect(IConnectionPoint* other) {
    meterExchange.onDisconnect(other);
    return AudioEffect::disconnect(other);
}

bool BrevaneQZProcessor::configureMeterExchange(DataExchangeHandler::Config& config, const ProcessSetup&) {
    config.blockSize = static_cast<uint32>(kMeterBlockSize);
    // When the receiver falls behind and all eight blocks are taken, sendMeterBlock() gets no
    // usable block and drops that reading instead of waiting on the audio thread.
    config.numBlocks = 8;
    // 16, not 32: the exchange's blocks come from aligned_alloc, which wants the size to be a
    // multiple of the alignment, and 944 is one of 16 but not of 32.
    config.alignment = 16;
    config.userContextID = 0;
    return true;
}

// Takes the controller's messages. Loudness resets and the editor's state are only flagged here
// for the audio thread, while a report request is answered within the call. Unknown ids go on to
// the base class.
tresult PLUGIN_API BrevaneQZProcessor::notify(IMessage* message) {
    if (!message) return kInvalidArgument;
    const FIDString id = message->getMessageID();
    if (!id) return AudioEffect::notify(message);
    IAttributeList* attributes = message->getAttributes();
    if (std::strcmp(id, kMsgEditorOpen) == 0) {
        // A message without the attribute counts as closed. Relaxed order is enough because the
        // flag publishes no other data.
        editorOpen.store(readInt(attributes, kAttrOpen, 0) != 0, std::memory_order_relaxed);
        return kResultOk;
    }
    if (std::strcmp(id, kMsgResetLoudness) == 0) {
        // Several requests before the next block merge into one reset.
        resetRequested.store(true, std::memory_order_release);
        return kResultOk;
    }
    if (std::strcmp(id, kMsgReportRequest) == 0) {
        sendReportData();
        return kResultOk;
    }
    if (std::strcmp(id, kMsgCodec) == 0) {
        const bool on = readInt(attributes, kAttrOn, 0) != 0;
        const int64 target = readInt(attributes, kAttrTarget, 1);
        const bool listen = readInt(attributes, kAttrListen, 0) != 0;
        // A message without a reset count repeats the last known one, so it does not look like a
        // new reset. The other defaults are off, target 1 and not listening.
        const int64 reset = readInt(attributes, kAttrReset, codecPreview.lastResetCount());
        codecPreview.setRequest(on, target, listen, reset);
        updateCodecPreview();
        return kResultOk;
    }
    return AudioEffect::notify(message);
}

// Activation clears what an earlier run left behind before audio starts again; deactivation stops
// the codec preview before the meter exchange closes.
tresult PLUGIN_API BrevaneQZProcessor::setActive(TBool state) {
    if (state) {
        engine.reset();
        for (TruePeakDetector& d : outputDetectors) d.reset();
        clearMeters();
        codecPreview.reset();
        settingsDirty.store(true, std::memory_order_release);
        // The host's data-exchange service where it offers one, else the message fallback.
        meterExchange.onActivate(processSetup);
        // Must be set before updateCodecPreview() below, which reads it: a preview switched on
        // while the plug-in was inactive starts here.
        active = true;
        const tresult result = AudioEffect::setActive(state);
        updateCodecPreview();
        return result;
    }
    active = false;
    // A new rate reaches the worker only through this: the next start configures it afresh.
    codecPreview.shutdown();
    meterExchange.onDeactivate();
    return AudioEffect::setActive(state);
}

tresult PLUGIN_API BrevaneQZProcessor::setState(IBStream* stream) {
    const auto content = readProcessorStateStream(stream);
    // An unreadable stream changes nothing: the current parameters stay and the host is told that
    // loading failed.
    if (!content) return kResultFalse;
    storeProcessorState(*content, paramValues);
    // Raised after the values are stored, so that the block which picks up the flag also sees the
    // new values.
    settingsDirty.store(true, std::memory_order_release);
    return kResultOk;
}

tresult PLUGIN_API BrevaneQZProcessor::getState(IBStream* stream) {
    return writeProcessorStateStream(stream, paramValues);
}

tresult PLUGIN_API BrevaneQZProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                           SpeakerArrangement* outputs, int32 numOuts) {
    // Anything but one stereo bus in and one out is refused before the base class sees it, which
    // leaves the present arrangement in force.
    if (numIns != 1 || numOuts != 1 || !inputs || !outputs) return kResultFalse;
    if (inputs[0] != SpeakerArr::kStereo || outputs[0] != SpeakerArr::kStereo) return kResultFalse;
    return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
}

tresult PLUGIN_API BrevaneQZProcessor::canProcessSampleSize(int32 symbolicSampleSize) {
    // process() reads and writes only the 32-bit channel buffers, although the engine's results
    // pass through double on their way out.
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

// Works from the parameter values and not from settings, which lag behind until the next block, so
// a host that asks right after a change gets the new latency. sendMeterBlock() reports the same
// figure.
uint32 PLUGIN_API BrevaneQZProcessor::getLatencySamples() {
    const double lookaheadMs = lookaheadToPlain(getParameterValue(kLookahead));
    const bool multiband = getParameterValue(kMultiband) >= 0.5f;
    const bool linearPhase = crossoverPhaseFromNormalized(getParameterValue(kCrossoverPhase)) >= 1;
    return static_cast<uint32>(staticLatencySamples(sampleRate, lookaheadMs, multiband, linearPhase));
}

// Prepares everything that depends on the sample rate and drops all measurements, since history
// taken at another rate would not fit. If the base class refuses the setup, the previous one stays
// untouched.
tresult PLUGIN_API BrevaneQZProcessor::setupProcessing(ProcessSetup& setup) {
    const tresult result = AudioEffect::setupProcessing(setup);
    if (result != kResultOk) return result;
    // A rate that is missing, zero or not finite counts as 48 kHz everywhere.
    sampleRate = sanitizeSampleRate(setup.sampleRate);
    engine.prepare(sampleRate);
    loudness.prepare(sampleRate);
    for (TruePeakDetector& d : outputDetectors) d.reset();
    history.setSampleRate(sampleRate);
    history.reset();
    maxTruePeak = 0.0;
    blockTruePeak = 0.0;
    // measureOutput() compares the loudness meter's block count with this, so it is cleared
    // wherever that meter starts again.
    lastLoudnessBlock = 0;
    meters.prepare(sampleRate);
    codecPreview.prepare(sampleRate, setup.maxSamplesPerBlock > 0 ? setup.maxSamplesPerBlock : 0);
    // The engine has been prepared afresh, so the next block must hand it the settings again even
    // if no parameter moved.
    settingsDirty.store(true, std::memory_order_release);
    return kResultOk;
}

// Stands in for the limiter when the buses do not allow it to run. With one input channel and two
// outputs, channel 0 is copied and channel 1 is zeroed; output channels without a buffer are
// skipped.
void BrevaneQZProcessor::passThroughAvailable(ProcessData& data) {
    AudioBusBuffers& out = data.outputs[0];
    if (!out.channelBuffers32) return;
    const AudioBusBuffers* in = data.numInputs > 0 && data.inputs ? &data.inputs[0] : nullptr;
    const size_t bytes = sizeof(Sample32) * static_cast<size_t>(data.numSamples);
    for (int32 c = 0; c < out.numChannels; ++c) {
        Sample32* dst = out.channelBuffers32[c];
        if (!dst) continue;
        const Sample32* src = in && in->channelBuffers32 && c < in->numChannels ? in->channelBuffers32[c]
                                                                               : nullptr;
        if (!src) {
            std::memset(dst, 0, bytes);
            continue;
        }
        // NaN and infinity become silence, so that they do not reach whatever follows in the host.
        // Copying by equal index also works when input and output share a buffer.
        for (int32 i = 0; i < data.numSamples; ++i) dst[i] = std::isfinite(src[i]) ? src[i] : 0.0f;
    }
}

bool BrevaneQZProcessor::applyParameterChanges(IParameterChanges* changes) {
    // The last point of each queue wins, whatever its offset.
    bool changed = false;
    if (!changes) return changed;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue) continue;
        const int32 points = queue->getPointCount();
        // An empty queue has no last point; its index would be -1.
        if (points <= 0) continue;
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue->getPoint(points - 1, offset, value) != kResultOk) continue;
        // The |= form calls setParameterValue() for every queue, where a short-circuiting || would
        // skip the rest after the first change.
        changed |= setParameterValue(paramValues, queue->getParameterId(), value);
    }
    return changed;
}

void BrevaneQZProcessor::resetLoudnessIfRequested() {
    // The output detectors keep running.
    if (!resetRequested.exchange(false, std::memory_order_acq_rel)) return;
    loudness.reset();
    maxTruePeak = 0.0;
    history.reset();
    blockTruePeak = 0.0;
    lastLoudnessBlock = 0;
}

void BrevaneQZProcessor::updateEditorState(bool editor) {
    // The first block after the editor opens starts the meters afresh, so that they show nothing
    // from before.
    if (editor && !editorWasOpen) clearMeters();
    editorWasOpen = editor;
}

tresult PLUGIN_API BrevaneQZProcessor::process(ProcessData& data) {
    const bool changed = applyParameterChanges(data.inputParameterChanges);
    // The exchange stands first so that it always runs. Behind a true "changed" it would be
    // skipped, and the flag would apply the same settings again in the next block. Both steps and
    // the loudness reset precede the early returns, so a call without samples still delivers
    // parameter changes.
    if (settingsDirty.exchange(false, std::memory_order_acq_rel) || changed) updateSettings();
    resetLoudnessIfRequested();

    // Without an input bus there is nothing to process, but the outputs must not keep whatever
    // the host's buffers held before.
    if (data.numOutputs == 0 || data.numSamples <= 0 || !data.outputs) return kResultOk;
    if (data.numInputs == 0 || !data.inputs) {
        passThroughAvailable(data);
        return kResultOk;
    }

    // Without a process context the transport counts as not stopped. With one, it is stopped when
    // neither playing nor recording is set.
    transportStopped = data.processContext &&
                       (data.processContext->state &
                        (ProcessContext::kPlaying | ProcessContext::kRecording)) == 0;

    AudioBusBuffers& out = data.outputs[0];
    if (!out.channelBuffers32) return kResultOk;
    // Cleared before the stereo test, so that the pass-through below is not flagged as silent
    // either.
    out.silenceFlags = 0;

    // Read once for the whole block.
    const bool editor = editorOpen.load(std::memory_order_relaxed);
    updateEditorState(editor);
    // Called before the stereo test too, so the codec preview also hears of blocks that are only
    // passed through.
    const Codec::CodecListen::Block block =
        codecPreview.beginBlock(data.processMode == kOffline, settings.bypass, editor);

    // Without a full stereo pair in and out the limiter cannot run: copy what exists, zero the
    // rest, so that no output is left holding stale audio.
    const AudioBusBuffers* in = &data.inputs[0];
    const bool stereoIn = in && in->channelBuffers32 && in->numChannels >= 2 &&
                          in->channelBuffers32[0] && in->channelBuffers32[1];
    const bool stereoOut = out.numChannels >= 2 && out.channelBuffers32[0] && out.channelBuffers32[1];
    if (!stereoIn || !stereoOut) {
        passThroughAvailable(data);
        return kResultOk;
    }
    processSamples(*in, out, data.numSamples, editor, block);
    return kResultOk;
}

void BrevaneQZProcessor::processSamples(const AudioBusBuffers& in, AudioBusBuffers& out, int32 numSamples,
                                        bool editor, const Codec::CodecListen::Block& block) {
    // The limiter, the measurement of its output and, while the editor is open,
    // the meter accumulation with its sends. The engine and the output detectors take the samples
    // a block at a time; with the editor open a block ends where a meter block is due, so that
    // what the send reads from the engine is as of its sample.
    const Sample32* inL = in.channelBuffers32[0];
    const Sample32* inR = in.channelBuffers32[1];
    Sample32* outL = out.channelBuffers32[0];
    Sample32* outR = out.channelBuffers32[1];
    for (int32 start = 0; start < numSamples;) {
        // With the editor open, 300 samples left and a meter block due in 120, n is at most 120
        // and the next pass starts there. n has to be at least 1, or the loop would not advance.
        int64_t n = std::min<int64_t>(numSamples - start, EngineBlock::kCapacity);
        if (editor) n = std::min(n, meters.samplesUntilDue());
        const auto count = static_cast<size_t>(n);
        engineBlock.size = static_cast<int32_t>(n);
        for (size_t i = 0; i < count; ++i) {
            engineBlock.left[i] = inL[static_cast<size_t>(start) + i];
            engineBlock.right[i] = inR[static_cast<size_t>(start) + i];
        }
        engine.process(engineBlock);
        // The detectors and the loudness meter read the measured pair, not the samples written to
        // the output, so what the codec preview puts into left and right does not enter the
        // readings.
        outputDetectors[0].processBlock(engineBlock.measuredLeft.data(), engineBlock.size, outputPoints[0]);
        outputDetectors[1].processBlock(engineBlock.measuredRight.data(), engineBlock.size, outputPoints[1]);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = static_cast<size_t>(start) + i;
            // The input must be read before outL and outR are written below: a host may process in
            // place, and then both are the same memory.
            if (editor) meters.takeInput(inL[at], inR[at]);
            double left = engineBlock.left[i];
            double right = engineBlock.right[i];
            const StereoValue measured{engineBlock.measuredLeft[i], engineBlock.measuredRight[i]};
            codecPreview.process(block, measured.left, measured.right, settings.ceilingDb, left, right,
                                 engineBlock.unityFactor[i]);
            outL[at] = static_cast<Sample32>(left);
            outR[at] = static_cast<Sample32>(right);
            // Comes before the meters, so that a meter block sent at this sample already includes
            // it in the loudness and the maximum true peak.
            measureOutput(i);
            const int k = static_cast<int>(i);
            if (editor && meters.accumulate(outputPoints[0].truePeak(k), outputPoints[1].truePeak(k),
                                            engineBlock.appliedGain[i], engineBlock.meterInput[i], measured))
                sendMeterBlock();
        }
        start += static_cast<int32>(n);
    }
}

void BrevaneQZProcessor::clearMeters() {
    meters.reset();
    codecPreview.dropSlices();
    // Called for its side effect: taking the minima starts them afresh, and the result is not
    // needed.
    engine.takeBandGainMinima();
}

// Runs on the audio thread when the meters report a full block. Either the record is sent or the
// whole interval is discarded; in both cases meters, codec slices and band minima start again
// together, so the next block covers one and the same stretch of time.
void BrevaneQZProcessor::sendMeterBlock() {
    const DataExchangeBlock slot = meterExchange.getCurrentOrNewBlock();
    const bool usable = slot.blockID != InvalidDataExchangeBlockID && slot.data && slot.size >= kMeterBlockSize;
    if (!usable) {
        // A block too small for the record would otherwise stay locked and come back every time.
        if (slot.blockID != InvalidDataExchangeBlockID) meterExchange.discardCurrentBlock();
        // The band minima go too, or the next block would show reductions from before the drop.
        meters.drop();
        codecPreview.dropSlices();
        engine.takeBandGainMinima();
        return;
    }

    MeterBlock block;
    meters.fill(block);
    // Slices are counted in samples, so 480 of them at 48000 Hz give 0.01 s.
    block.sliceSeconds = static_cast<float>(static_cast<double>(meters.sliceLength()) / sampleRate);
    block.sampleRate = static_cast<float>(sampleRate);
    block.truePeakOn = settings.truePeak ? 1 : 0;
    block.momentaryLufs = static_cast<float>(finiteOr200(loudness.momentaryLufs()));
    block.shortTermLufs = static_cast<float>(finiteOr200(loudness.shortTermLufs()));
    block.integratedLufs = static_cast<float>(finiteOr200(loudness.integratedLufs()));
    block.loudnessRange = static_cast<float>(loudness.loudnessRange());
    block.maxTruePeakDb = levelDb(maxTruePeak);
    block.measuredSeconds = static_cast<float>(loudness.seconds());
    block.transportStopped = transportStopped ? 1 : 0;
    block.midSideState = isSwitchOn(kMidSide);
    block.multibandState = isSwitchOn(kMultiband);
    block.latencySamples = static_cast<int32>(getLatencySamples());
    block.activeBands = engine.activeBandCount();
    // Taken whether or not a band section is active: each block covers the time since the last.
    const std::array<double, 4> bandMinima = engine.takeBandGainMinima();
    // With no active band the reductions keep the values the block was created with.
    if (block.activeBands > 0)
        for (size_t b = 0; b < bandMinima.size(); ++b) block.bandGainReductionDb[b] = reductionDb(bandMinima[b]);
    const std::array<double, 3> crossovers = engine.crossoverFrequencies();
    for (size_t k = 0; k < crossovers.size(); ++k) block.crossoverHz[k] = static_cast<float>(crossovers[k]);
    codecPreview.fillMeterBlock(block);

    // The span has a fixed length, which the size test at the top guarantees. The record must be
    // written before the send, which gives the slot away.
    writeMeterBlock(block, std::span<uint8_t, kMeterBlockSize>(static_cast<uint8_t*>(slot.data), kMeterBlockSize));
    meterExchange.sendCurrentBlock();
    meters.startOver();
    codecPreview.dropSlices();
}

// The preview runs only while it is switched on and the plug-in is active, so this is called after
// either one changes; deactivation shuts the preview down directly instead.
void BrevaneQZProcessor::updateCodecPreview() { codecPreview.setRunning(codecPreview.isOn() && active); }

void BrevaneQZProcessor::measureOutput(size_t i) {
    // Comes first because it can complete a loudness block. The peaks follow before the count is
    // tested, so the sample that completes a block still counts towards that block's history
    // entry.
    loudness.process(engineBlock.measuredLeft[i], engineBlock.measuredRight[i]);
    const int k = static_cast<int>(i);
    // The louder channel decides: 0.5 and 0.8 give 0.8, which leaves a maxTruePeak of 0.9 alone
    // but raises a blockTruePeak of 0.6.
    const double tp = maxOf(outputPoints[0].truePeak(k), outputPoints[1].truePeak(k));
    maxTruePeak = maxOf(maxTruePeak, tp);
    blockTruePeak = maxOf(blockTruePeak, tp);
    // One history entry per loudness block; its true peak covers the samples since the last one.
    if (loudness.blockCount() != lastLoudnessBlock) {
        lastLoudnessBlock = loudness.blockCount();
        history.addBlock(loudness.momentaryLufs(), loudness.shortTermLufs(), blockTruePeak,
                         loudness.integratedLufs(), loudness.loudnessRange(), loudness.seconds());
        blockTruePeak = 0.0;
    }
}

void BrevaneQZProcessor::sendReportData() {
    // After 10000 tries that kept meeting the audio thread the defaults go out: an empty report
    // rather than a torn one.
    LoudnessReportData data;
    // Copies the history into a local record first, so that the slower serializing and sending
    // work on data the audio thread cannot change.
    history.snapshot(data);
    const std::vector<uint8_t> bytes = serializeReportData(data);
    // owned() takes over the reference that comes with the new message, so it is released on every
    // way out. If no message can be had, the request goes unanswered.
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message) return;
    message->setMessageID(kMsgReportData);
    if (IAttributeList* attributes = message->getAttributes())
        attributes->setBinary(kAttrReport, bytes.data(), static_cast<uint32>(bytes.size()));
    sendMessage(message);
}

}  // namespace BrevaneQZ
