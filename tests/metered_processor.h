#pragma once
// A processor connected and activated under a host that offers the data-exchange service, with
// the meter blocks it sent kept in order.

#include "processor_harness.h"
#include "test_host.h"

#include "engine/meter_block.h"

#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace BrevaneQZ::Testing {

inline constexpr double kRate = 48000.0;
inline constexpr Steinberg::int32 kBlock = 512;

// A processor connected and activated under a host that offers the data-exchange service.
struct MeteredProcessor {
    MeteredProcessor() {
        host.dataExchange = &exchange;
        exchange.receiver = &recorder;
        harness = std::make_unique<ProcessorHarness>(kRate, kBlock, host.context());
        EXPECT_EQ(harness->processor->connect(&peer), Steinberg::kResultOk);
        harness->setup(kRate);  // activated again, now connected: the queue opens
        EXPECT_EQ(exchange.queuesOpened, 1);
    }
    ~MeteredProcessor() {
        harness->processor->disconnect(&peer);
        harness.reset();
    }

    void setEditor(bool open) { notifyEditorOpen(*harness->processor, open); }

    // Runs n samples of a 997 Hz sine of the given peak (0: silence) in host blocks; the host
    // delivers what was sent after each block unless told to hold it back. Returns the blocks
    // that arrived meanwhile.
    std::vector<MeterBlock> run(int64_t n, double peak, bool deliver = true) {
        const size_t before = recorder.blocks.size();
        std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
        for (int64_t done = 0; done < n; done += kBlock) {
            const auto count = static_cast<Steinberg::int32>(std::min<int64_t>(kBlock, n - done));
            for (Steinberg::int32 i = 0; i < count; ++i) {
                inL[size_t(i)] = float(peak * std::sin(2.0 * std::numbers::pi * 997.0 * double(position + i) / kRate));
                inR[size_t(i)] = -inL[size_t(i)];
            }
            harness->prepareBlock(inL.data(), inR.data(), outL.data(), outR.data(), count);
            harness->data.processContext = context;
            harness->processor->process(harness->data);
            harness->finishBlock();
            position += count;
            if (deliver) exchange.deliver();
        }
        return arrivedSince(before);
    }
    std::vector<MeterBlock> arrivedSince(size_t first) const {
        std::vector<MeterBlock> arrived;
        for (size_t i = first; i < recorder.blocks.size(); ++i) {
            MeterBlock block;
            EXPECT_TRUE(readMeterBlock(recorder.blocks[i].data(), recorder.blocks[i].size(), block));
            arrived.push_back(block);
        }
        return arrived;
    }

    FakeHost host;
    BlockRecorder recorder;  // outlives the exchange, which holds it
    FakeDataExchangeHost exchange;
    NullConnection peer;
    std::unique_ptr<ProcessorHarness> harness;
    Steinberg::Vst::ProcessContext* context = nullptr;
    int64_t position = 0;
};

}  // namespace BrevaneQZ::Testing
