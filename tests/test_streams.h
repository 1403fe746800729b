#pragma once
// Memory streams that misbehave the ways a host's streams may: a write that runs out of room, a
// write that is refused, reads that come in small pieces or stop early.

#include "public.sdk/source/common/memorystream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace BrevaneQZ::Testing {

// Takes only the first `capacity` bytes, like a full disk.
class ShortStream : public Steinberg::MemoryStream {
public:
    explicit ShortStream(Steinberg::TSize capacity) : capacity(capacity) {}
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override {
        const auto n = static_cast<Steinberg::int32>(std::min<Steinberg::TSize>(numBytes, capacity - getSize()));
        return MemoryStream::write(buffer, n, numBytesWritten);
    }

private:
    Steinberg::TSize capacity;
};

class RefusingStream : public Steinberg::MemoryStream {
public:
    Steinberg::tresult PLUGIN_API write(void*, Steinberg::int32, Steinberg::int32* numBytesWritten) override {
        if (numBytesWritten) *numBytesWritten = 0;
        return Steinberg::kResultFalse;
    }
};

// Holds a copy of the bytes and hands out at most `piece` bytes per read; after `reads` reads
// (when not negative) every read fails.
class PieceStream : public Steinberg::MemoryStream {
public:
    PieceStream(std::vector<uint8_t> bytes, Steinberg::int32 piece, int reads = -1) : piece(piece), reads(reads) {
        MemoryStream::write(bytes.data(), static_cast<Steinberg::int32>(bytes.size()), nullptr);
        seek(0, kIBSeekSet, nullptr);
    }
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override {
        if (reads == 0) return Steinberg::kResultFalse;
        if (reads > 0) --reads;
        return MemoryStream::read(buffer, std::min(numBytes, piece), numBytesRead);
    }

private:
    Steinberg::int32 piece;
    int reads;
};

}  // namespace BrevaneQZ::Testing
