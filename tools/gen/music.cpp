// Music: short melodies of our own synthesised tones, MP3-encoded with LAME. They are loose
// files under music/ because the music player opens them by operating-system path.
#include "tools/gen/gendata.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace gen {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Note {
    int semitone; // from A4 (440 Hz); a large negative value is a rest
    double beats;
};

constexpr int kRest = -100;

// Soft organ-like notes: a few harmonics with an attack and release, so frames are never silent
// throughout (an all-zero frame would tell a decoder test nothing).
std::vector<float> Melody(const std::vector<Note>& notes, double beatSeconds, int rate, double gain)
{
    std::vector<float> out;
    for (const Note& n : notes) {
        const size_t count = static_cast<size_t>(n.beats * beatSeconds * rate);
        const double f = 440.0 * std::pow(2.0, n.semitone / 12.0);
        const double attack = 0.01 * rate, release = 0.05 * rate;
        for (size_t i = 0; i < count; i++) {
            double v = 0.0;
            if (n.semitone != kRest) {
                const double t = static_cast<double>(i) / rate;
                v = std::sin(2 * kPi * f * t) + 0.4 * std::sin(4 * kPi * f * t) + 0.15 * std::sin(6 * kPi * f * t);
                double env = 1.0;
                if (i < attack)
                    env = i / attack;
                if (count - i < release)
                    env = std::min(env, (count - i) / release);
                v *= env / 1.55;
            }
            out.push_back(static_cast<float>(v * gain));
        }
    }
    return out;
}

struct LameDeleter {
    void operator()(lame_global_flags* g) const { lame_close(g); }
};

} // namespace

std::vector<uint8_t> Mp3_Encode(const std::vector<float>& samples, int rate, int kbps, const std::string& title)
{
    std::unique_ptr<lame_global_flags, LameDeleter> g(lame_init());
    if (!g)
        throw std::runtime_error("lame_init failed");
    lame_set_in_samplerate(g.get(), rate);
    lame_set_out_samplerate(g.get(), rate);
    lame_set_num_channels(g.get(), 1);
    lame_set_mode(g.get(), MONO);
    lame_set_brate(g.get(), kbps);
    lame_set_VBR(g.get(), vbr_off);
    lame_set_quality(g.get(), 5);
    // No Xing/info frame (it would need a seekable file) and no tag unless asked: nothing
    // but the samples and these settings decide the bytes.
    lame_set_bWriteVbrTag(g.get(), 0);
    lame_set_write_id3tag_automatic(g.get(), 0);
    if (!title.empty()) {
        id3tag_init(g.get());
        id3tag_v2_only(g.get());
        id3tag_set_title(g.get(), title.c_str());
    }
    if (lame_init_params(g.get()) < 0)
        throw std::runtime_error("lame_init_params failed");

    std::vector<uint8_t> out;
    if (!title.empty()) {
        size_t need = lame_get_id3v2_tag(g.get(), nullptr, 0);
        out.resize(need);
        if (need == 0 || lame_get_id3v2_tag(g.get(), out.data(), need) != need)
            throw std::runtime_error("lame_get_id3v2_tag failed");
    }
    std::vector<unsigned char> buf(static_cast<size_t>(1.25 * samples.size()) + 7200);
    // LAME's float interface takes samples in -1..1.
    int n = lame_encode_buffer_ieee_float(g.get(), samples.data(), nullptr, static_cast<int>(samples.size()),
                                          buf.data(), static_cast<int>(buf.size()));
    if (n < 0)
        throw std::runtime_error("lame_encode_buffer failed");
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    n = lame_encode_flush(g.get(), buf.data(), static_cast<int>(buf.size()));
    if (n < 0)
        throw std::runtime_error("lame_encode_flush failed");
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

void Gen_Music(DataSet& out)
{
    // CD track n plays music/track<n-1>.mp3, so these answer tracks 2, 3 and 4.
    const std::vector<Note> theme{{-9, 1}, {-5, 1}, {-2, 1}, {3, 2}, {kRest, 0.5}, {-2, 1}, {-5, 1.5}, {-9, 2}};
    const std::vector<Note> march{{0, 0.5}, {0, 0.5}, {7, 1}, {5, 0.5}, {3, 0.5}, {2, 1}, {kRest, 0.5}, {-5, 1.5}};
    const std::vector<Note> song{{4, 1}, {2, 1}, {0, 1}, {2, 1}, {4, 2}};
    out.Add("music/track01.mp3", Mp3_Encode(Melody(theme, 0.3, 22050, 0.5), 22050, 32, ""),
            "music for CD track 2: 3 s mono, 22050 Hz, 32 kbit/s (opened by path)", Place::Loose);
    out.Add("music/track02.mp3", Mp3_Encode(Melody(march, 0.35, 44100, 0.5), 44100, 48, ""),
            "music for CD track 3: about 2 s mono, 44100 Hz, 48 kbit/s (opened by path)", Place::Loose);
    out.Add("music/track03.mp3", Mp3_Encode(Melody({{0, 1}}, 0.5, 22050, 0.5), 22050, 32, ""),
            "music for CD track 4: a 0.5 s tone, for quick end-of-file and looping checks (opened by path)", Place::Loose);
    out.Add("music/my song.mp3", Mp3_Encode(Melody(song, 0.33, 22050, 0.5), 22050, 32, "my song"),
            "music played by name with a space (\"cd play my song\"), with an ID3v2 title (opened by path)",
            Place::Loose);
}

} // namespace gen
