#pragma once
// Little-endian packing and parsing of the byte formats, by copying bytes: never a pointer cast
// into a buffer, and every read checks the bytes left.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace BrevaneQZ {

inline void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void appendU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void appendFloat(std::vector<uint8_t>& out, float v) { appendU32(out, std::bit_cast<uint32_t>(v)); }
inline void appendDouble(std::vector<uint8_t>& out, double v) { appendU64(out, std::bit_cast<uint64_t>(v)); }

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> b) : bytes(b) {}

    size_t remaining() const { return bytes.size() - pos; }

    bool readU32(uint32_t& out) { return readUnsigned(out); }
    bool readU64(uint64_t& out) { return readUnsigned(out); }
    bool readFloat(float& out) {
        uint32_t bits;
        if (!readU32(bits)) return false;
        out = std::bit_cast<float>(bits);
        return true;
    }
    bool readDouble(double& out) {
        uint64_t bits;
        if (!readU64(bits)) return false;
        out = std::bit_cast<double>(bits);
        return true;
    }
    // The next count bytes, not copied.
    bool readBytes(size_t count, std::span<const uint8_t>& out) {
        if (remaining() < count) return false;
        out = bytes.subspan(pos, count);
        pos += count;
        return true;
    }
    bool skip(size_t count) {
        std::span<const uint8_t> skipped;
        return readBytes(count, skipped);
    }

private:
    template <class T>
    bool readUnsigned(T& out) {
        if (remaining() < sizeof(T)) return false;
        out = 0;
        for (size_t i = 0; i < sizeof(T); ++i) out |= T(bytes[pos + i]) << (8 * i);
        pos += sizeof(T);
        return true;
    }

    std::span<const uint8_t> bytes;
    size_t pos = 0;
};

}  // namespace BrevaneQZ
