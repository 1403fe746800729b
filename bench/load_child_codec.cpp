// The codec preview's first start in a fresh process: opens one codec session (AAC 256 kbps at
// 48 kHz) and encodes a block through it. The parent times the whole process, so that libraries
// the loader maps before main count as much as those opened on first use.

#include "codec/codec_session.h"

#include <cstdio>
#include <string>
#include <vector>

int main() {
    using namespace BrevaneQZ::Codec;
    const CodecThreadScope scope;
    CodecSession session;
    std::string error;
    std::vector<int16_t> block(2 * 1024, 0);
    std::vector<float> decoded;
    if (!scope.started() || !session.open(0, 48000, error) || !session.encode(block.data(), 1024, decoded, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
