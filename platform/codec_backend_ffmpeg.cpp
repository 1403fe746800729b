// FFmpeg behind the codec seam. libavcodec and libavutil are opened by soname the first time a
// codec is needed, on the thread that needs it, and every function the backend calls comes from
// one table bound then; without them the backend is unavailable and nothing else is affected.
#include "codec_backend.h"

#include "runtime_library.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>

namespace BrevaneQZ::Platform {
namespace {

// The functions the backend calls, under their own names; the build's headers give their types.
struct Ffmpeg {
    decltype(&::avcodec_version) avcodec_version = nullptr;
    decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name = nullptr;
    decltype(&::avcodec_find_decoder_by_name) avcodec_find_decoder_by_name = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_send_frame) avcodec_send_frame = nullptr;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::avcodec_parameters_alloc) avcodec_parameters_alloc = nullptr;
    decltype(&::avcodec_parameters_free) avcodec_parameters_free = nullptr;
    decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context = nullptr;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::avutil_version) avutil_version = nullptr;
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer = nullptr;
    decltype(&::av_frame_make_writable) av_frame_make_writable = nullptr;
    decltype(&::av_frame_unref) av_frame_unref = nullptr;
    decltype(&::av_channel_layout_default) av_channel_layout_default = nullptr;
    bool present = false;

    // sonames: libavcodec's, then libavutil's.
    explicit Ffmpeg(const std::vector<std::string>& sonames) {
        if (sonames.size() != 2) return;
        const RuntimeLibrary avcodec(sonames[0]);
        const RuntimeLibrary avutil(sonames[1]);
        present = avcodec.bind(avcodec_version, "avcodec_version") &&
                  avcodec.bind(avcodec_find_encoder_by_name, "avcodec_find_encoder_by_name") &&
                  avcodec.bind(avcodec_find_decoder_by_name, "avcodec_find_decoder_by_name") &&
                  avcodec.bind(avcodec_alloc_context3, "avcodec_alloc_context3") &&
                  avcodec.bind(avcodec_free_context, "avcodec_free_context") &&
                  avcodec.bind(avcodec_open2, "avcodec_open2") &&
                  avcodec.bind(avcodec_send_frame, "avcodec_send_frame") &&
                  avcodec.bind(avcodec_receive_packet, "avcodec_receive_packet") &&
                  avcodec.bind(avcodec_send_packet, "avcodec_send_packet") &&
                  avcodec.bind(avcodec_receive_frame, "avcodec_receive_frame") &&
                  avcodec.bind(avcodec_parameters_alloc, "avcodec_parameters_alloc") &&
                  avcodec.bind(avcodec_parameters_free, "avcodec_parameters_free") &&
                  avcodec.bind(avcodec_parameters_from_context, "avcodec_parameters_from_context") &&
                  avcodec.bind(avcodec_parameters_to_context, "avcodec_parameters_to_context") &&
                  avcodec.bind(av_packet_alloc, "av_packet_alloc") &&
                  avcodec.bind(av_packet_free, "av_packet_free") &&
                  avcodec.bind(av_packet_unref, "av_packet_unref") &&
                  avutil.bind(avutil_version, "avutil_version") &&
                  avutil.bind(av_frame_alloc, "av_frame_alloc") &&
                  avutil.bind(av_frame_free, "av_frame_free") &&
                  avutil.bind(av_frame_get_buffer, "av_frame_get_buffer") &&
                  avutil.bind(av_frame_make_writable, "av_frame_make_writable") &&
                  avutil.bind(av_frame_unref, "av_frame_unref") &&
                  avutil.bind(av_channel_layout_default, "av_channel_layout_default") &&
                  // The backend reads codec, context and frame fields directly: their layout is
                  // that of the major versions the build was compiled against.
                  AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR &&
                  AV_VERSION_MAJOR(avutil_version()) == LIBAVUTIL_VERSION_MAJOR;
    }
};

RuntimeLibraries<Ffmpeg>& ffmpegLibraries() {
    // Never destroyed: a codec session may still run on a thread of its own at exit.
    static auto* libraries = new RuntimeLibraries<Ffmpeg>({BREVANEQZ_AVCODEC_SONAME, BREVANEQZ_AVUTIL_SONAME});
    return *libraries;
}

const Ffmpeg& ffmpeg() { return ffmpegLibraries().table(); }

struct ContextDeleter {
    void operator()(AVCodecContext* c) const { ffmpeg().avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { ffmpeg().av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { ffmpeg().av_packet_free(&p); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

CodecBackendStatus failure(CodecBackendResult result, int code = 0) { return {result, code}; }

bool offersFormat(const AVCodec* codec, AVSampleFormat format) {
    if (!codec->sample_fmts) return false;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

bool offersRate(const AVCodec* codec, int rate) {
    if (!codec->supported_samplerates) return true;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r)
        if (*r == rate) return true;
    return false;
}

// Appends a decoded frame as interleaved stereo; a mono stream goes to both channels.
void appendInterleaved(const AVFrame& frame, std::vector<float>& out) {
    const int n = frame.nb_samples;
    const int channels = frame.ch_layout.nb_channels;
    const size_t start = out.size();
    out.resize(start + 2 * static_cast<size_t>(n));
    float* dst = out.data() + start;
    if (frame.format == AV_SAMPLE_FMT_FLTP) {
        const auto* left = reinterpret_cast<const float*>(frame.extended_data[0]);
        const auto* right = reinterpret_cast<const float*>(frame.extended_data[channels > 1 ? 1 : 0]);
        for (int i = 0; i < n; ++i) {
            dst[2 * i] = left[i];
            dst[2 * i + 1] = right[i];
        }
    } else {  // AV_SAMPLE_FMT_FLT, checked when the decoder was opened
        const auto* src = reinterpret_cast<const float*>(frame.extended_data[0]);
        for (int i = 0; i < n; ++i) {
            dst[2 * i] = src[i * channels];
            dst[2 * i + 1] = src[i * channels + (channels > 1 ? 1 : 0)];
        }
    }
}

}  // namespace

bool codecBackendAvailable() { return ffmpeg().present; }

bool replaceCodecLibraryNames(std::vector<std::string> sonames) {
    return ffmpegLibraries().replaceNames(std::move(sonames));
}

// FFmpeg needs no per-thread start; without its libraries nothing is started, so the probe and the
// preview report the codec library missing, as Media Foundation's do on Windows.
CodecBackendThread::CodecBackendThread() : started_(codecBackendAvailable()) {}
CodecBackendThread::~CodecBackendThread() = default;

struct CodecEncoder::State {
    ContextPtr context;
    FramePtr frame;
    PacketPtr packet;
    int frameSize = 0;
    int filled = 0;  // stereo samples waiting in `frame`
    int64_t nextPts = 0;

    // Sends `frame` (or the end of stream for null) and collects the packets that come out.
    CodecBackendStatus send(const AVFrame* input, CodecPackets& packets) {
        int rc = ffmpeg().avcodec_send_frame(context.get(), input);
        if (rc < 0) return failure(CodecBackendResult::kEncodeFailed, rc);
        for (;;) {
            rc = ffmpeg().avcodec_receive_packet(context.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return failure(CodecBackendResult::kEncodeFailed, rc);
            if (packets.count == static_cast<int32_t>(packets.entries.size())) packets.entries.emplace_back();
            std::vector<uint8_t>& entry = packets.entries[static_cast<size_t>(packets.count++)];
            entry.assign(packet->data, packet->data + packet->size);
            ffmpeg().av_packet_unref(packet.get());
        }
    }

    CodecBackendStatus sendFilled(CodecPackets& packets) {
        frame->nb_samples = filled;
        frame->pts = nextPts;
        nextPts += filled;
        filled = 0;
        return send(frame.get(), packets);
    }
};

CodecEncoder::CodecEncoder(std::unique_ptr<State> s) : state(std::move(s)) {}
CodecEncoder::~CodecEncoder() = default;

std::unique_ptr<CodecEncoder> CodecEncoder::create(CodecFormat format, int32_t rate, int32_t bytesPerSecond,
                                                   CodecBackendStatus& status) {
    if (!ffmpeg().present) {
        status = failure(CodecBackendResult::kUnavailable);
        return nullptr;
    }
    const AVCodec* codec = ffmpeg().avcodec_find_encoder_by_name(format == CodecFormat::kAac ? "aac" : "libmp3lame");
    if (!codec) {
        status = failure(CodecBackendResult::kNoEncoder);
        return nullptr;
    }
    if (!offersFormat(codec, AV_SAMPLE_FMT_FLTP) || !offersRate(codec, rate) || rate <= 0 || bytesPerSecond <= 0) {
        status = failure(CodecBackendResult::kEncoderRefused);
        return nullptr;
    }
    auto s = std::make_unique<State>();
    s->context.reset(ffmpeg().avcodec_alloc_context3(codec));
    s->frame.reset(ffmpeg().av_frame_alloc());
    s->packet.reset(ffmpeg().av_packet_alloc());
    if (!s->context || !s->frame || !s->packet) {
        status = failure(CodecBackendResult::kCreateFailed);
        return nullptr;
    }
    AVCodecContext& c = *s->context;
    c.sample_rate = rate;
    c.sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.bit_rate = static_cast<int64_t>(bytesPerSecond) * 8;
    c.time_base = AVRational{1, rate};
    ffmpeg().av_channel_layout_default(&c.ch_layout, 2);
    if (const int rc = ffmpeg().avcodec_open2(&c, codec, nullptr); rc < 0) {
        status = failure(CodecBackendResult::kEncoderRefused, rc);
        return nullptr;
    }
    s->frameSize = c.frame_size > 0 ? c.frame_size : 1152;
    AVFrame& f = *s->frame;
    f.format = AV_SAMPLE_FMT_FLTP;
    f.sample_rate = rate;
    f.nb_samples = s->frameSize;
    ffmpeg().av_channel_layout_default(&f.ch_layout, 2);
    if (const int rc = ffmpeg().av_frame_get_buffer(&f, 0); rc < 0) {
        status = failure(CodecBackendResult::kCreateFailed, rc);
        return nullptr;
    }
    status = {};
    return std::unique_ptr<CodecEncoder>(new CodecEncoder(std::move(s)));
}

CodecBackendStatus CodecEncoder::encode(const int16_t* frames, int32_t frameCount, CodecPackets& packets) {
    packets.count = 0;
    State& s = *state;
    constexpr float scale = 1.0f / 32768.0f;
    int32_t done = 0;
    while (done < frameCount) {
        if (s.filled == 0) {
            // The encoder may still hold a reference to the last frame's buffers.
            if (const int rc = ffmpeg().av_frame_make_writable(s.frame.get()); rc < 0)
                return failure(CodecBackendResult::kEncodeFailed, rc);
        }
        const int32_t take = std::min(frameCount - done, s.frameSize - s.filled);
        auto* left = reinterpret_cast<float*>(s.frame->extended_data[0]) + s.filled;
        auto* right = reinterpret_cast<float*>(s.frame->extended_data[1]) + s.filled;
        const int16_t* src = frames + 2 * static_cast<size_t>(done);
        for (int32_t i = 0; i < take; ++i) {
            left[i] = src[2 * i] * scale;
            right[i] = src[2 * i + 1] * scale;
        }
        s.filled += take;
        done += take;
        if (s.filled == s.frameSize) {
            if (const CodecBackendStatus st = s.sendFilled(packets); !st.ok()) return st;
        }
    }
    return {};
}

CodecBackendStatus CodecEncoder::drain(CodecPackets& packets) {
    packets.count = 0;
    State& s = *state;
    if (s.filled > 0) {
        if (const CodecBackendStatus st = s.sendFilled(packets); !st.ok()) return st;
    }
    return s.send(nullptr, packets);
}

struct CodecDecoder::State {
    ContextPtr context;
    FramePtr frame;
    PacketPtr packet;
    std::vector<uint8_t> input;  // the packet's bytes with the zero padding the decoders read past the end

    CodecBackendStatus receive(std::vector<float>& decoded) {
        for (;;) {
            const int rc = ffmpeg().avcodec_receive_frame(context.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return failure(CodecBackendResult::kDecodeFailed, rc);
            appendInterleaved(*frame, decoded);
            ffmpeg().av_frame_unref(frame.get());
        }
    }
};

CodecDecoder::CodecDecoder(std::unique_ptr<State> s) : state(std::move(s)) {}
CodecDecoder::~CodecDecoder() = default;

std::unique_ptr<CodecDecoder> CodecDecoder::create(const CodecEncoder& encoder, CodecBackendStatus& status) {
    const AVCodecContext& e = *encoder.state->context;
    // The float MP3 decoder: the fixed-point one would clip the codec's overshoots.
    const AVCodec* codec = ffmpeg().avcodec_find_decoder_by_name(e.codec_id == AV_CODEC_ID_AAC ? "aac" : "mp3float");
    if (!codec) {
        status = failure(CodecBackendResult::kNoDecoder);
        return nullptr;
    }
    auto s = std::make_unique<State>();
    s->context.reset(ffmpeg().avcodec_alloc_context3(codec));
    s->frame.reset(ffmpeg().av_frame_alloc());
    s->packet.reset(ffmpeg().av_packet_alloc());
    AVCodecParameters* parameters = ffmpeg().avcodec_parameters_alloc();
    if (!s->context || !s->frame || !s->packet || !parameters) {
        ffmpeg().avcodec_parameters_free(&parameters);
        status = failure(CodecBackendResult::kCreateFailed);
        return nullptr;
    }
    int rc = ffmpeg().avcodec_parameters_from_context(parameters, &e);
    if (rc >= 0) rc = ffmpeg().avcodec_parameters_to_context(s->context.get(), parameters);
    ffmpeg().avcodec_parameters_free(&parameters);
    if (rc >= 0) rc = ffmpeg().avcodec_open2(s->context.get(), codec, nullptr);
    if (rc < 0) {
        status = failure(CodecBackendResult::kDecoderRefused, rc);
        return nullptr;
    }
    const AVSampleFormat format = s->context->sample_fmt;
    if (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT) {
        status = failure(CodecBackendResult::kNoFloatOutput);
        return nullptr;
    }
    status = {};
    return std::unique_ptr<CodecDecoder>(new CodecDecoder(std::move(s)));
}

CodecBackendStatus CodecDecoder::decode(const uint8_t* bytes, int32_t length, std::vector<float>& decoded) {
    if (length <= 0) return {};
    State& s = *state;
    s.input.assign(bytes, bytes + length);
    s.input.resize(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    s.packet->data = s.input.data();
    s.packet->size = length;
    const int rc = ffmpeg().avcodec_send_packet(s.context.get(), s.packet.get());
    s.packet->data = nullptr;
    s.packet->size = 0;
    if (rc < 0) return failure(CodecBackendResult::kDecodeFailed, rc);
    return s.receive(decoded);
}

CodecBackendStatus CodecDecoder::drain(std::vector<float>& decoded) {
    State& s = *state;
    if (const int rc = ffmpeg().avcodec_send_packet(s.context.get(), nullptr); rc < 0 && rc != AVERROR_EOF)
        return failure(CodecBackendResult::kDecodeFailed, rc);
    return s.receive(decoded);
}

}  // namespace BrevaneQZ::Platform
