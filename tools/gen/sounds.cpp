// Sound effects: tones and noise shaped by envelopes, written as mono PCM WAV. Looping
// sounds (everything under ambience/) carry a cue chunk with their loop start.
#include "tools/common/lewriter.h"
#include "tools/gen/canvas.h"
#include "tools/gen/gendata.h"
#include "tools/gen/wav.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace gen {

// Writes the chunks in the order fmt, optional note, optional cue with its loop length, then data.
// The RIFF size is known only once all of them are out, so it starts as zero and is filled in
// last. spec.bits has to be 8 or 16, because every width other than one byte is written as 16-bit
// samples.
std::vector<uint8_t> Wav_Build(const WavSpec& spec, const std::vector<float>& samples)
{
    tools::ByteWriter w;
    const int width = spec.bits / 8;
    w.Text("RIFF");
    w.U32(0); // patched at the end
    w.Text("WAVE");
    w.Text("fmt ");
    w.U32(16);
    w.U16(1); // PCM
    w.U16(1); // mono
    w.U32(static_cast<uint32_t>(spec.rate));
    // Bytes per second: with one channel, a frame is a single sample, so 22050 Hz at 16 bits gives
    // 44100.
    w.U32(static_cast<uint32_t>(spec.rate * width));
    w.U16(static_cast<uint32_t>(width));
    w.U16(static_cast<uint32_t>(spec.bits));
    if (!spec.note.empty()) {
        // An INFO list whose odd-length text leaves a pad byte before the data chunk.
        std::string text = spec.note;
        // An even-length note gains a full stop so that the length is always odd: "chat" becomes
        // "chat.", 5 bytes, and the LIST size is 4 + 8 + 5 = 17. Neither size field counts the pad
        // byte written after the text.
        if (text.size() % 2 == 0)
            text += '.';
        w.Text("LIST");
        w.U32(static_cast<uint32_t>(4 + 8 + text.size()));
        w.Text("INFO");
        w.Text("ICMT");
        w.U32(static_cast<uint32_t>(text.size()));
        w.Text(text);
        w.U8(0); // chunks are padded to even lengths
    }
    // A negative loopStart means the sound does not loop and gets no cue chunk; zero is a valid
    // loop start.
    if (spec.loopStart >= 0) {
        w.Text("cue ");
        // Four bytes for the point count plus one 24-byte record of six 4-byte fields, from the id
        // to the sample offset. The size must change if a field or a second point is added.
        w.U32(4 + 24);
        w.U32(1);  // one cue point
        w.U32(1);  // its id
        w.U32(0);  // play-order position
        w.Text("data");
        w.U32(0);  // chunk start
        w.U32(0);  // block start
        w.U32(static_cast<uint32_t>(spec.loopStart));
        if (spec.loopLength > 0) {
            // Labelled text naming the loop's length, the "mark" purpose.
            w.Text("LIST");
            // The list type takes 4 bytes, the ltxt header 8 and its body 20: id, length and
            // purpose at 4 bytes each, then four 2-byte fields.
            w.U32(4 + 8 + 20);
            w.Text("adtl");
            w.Text("ltxt");
            w.U32(20);
            w.U32(1); // cue id
            w.U32(static_cast<uint32_t>(spec.loopLength));
            w.Text("mark");
            w.U16(0); // country, language, dialect, code page
            w.U16(0);
            w.U16(0);
            w.U16(0);
        }
    }
    w.Text("data");
    w.U32(static_cast<uint32_t>(samples.size() * width));
    for (float s : samples) {
        // Layers are summed without a limit in Render, so peaks can pass 1.0 and are cut here,
        // before the conversion to integers could overflow.
        float c = std::clamp(s, -1.0f, 1.0f);
        // 8-bit WAV samples are unsigned with silence at 128, so -1, 0 and 1 become 1, 128 and
        // 255. 16-bit samples are signed and span -32767 to 32767.
        if (width == 1)
            w.U8(static_cast<uint32_t>(std::lround(c * 127.0f) + 128));
        else
            w.I16(static_cast<int32_t>(std::lround(c * 32767.0f)));
    }
    // Only 8-bit sound with an odd number of samples ends on an odd byte. The pad is left out of
    // the data size but counted in the RIFF size, so it must come before the patch.
    if (w.Size() % 2)
        w.U8(0);
    // The RIFF size sits at offset 4 and leaves out the 8 bytes of the tag and the size field
    // itself.
    w.PatchU32(4, static_cast<uint32_t>(w.Size() - 8));
    return std::move(w.bytes);
}

namespace {

constexpr double kTwoPi = 6.283185307179586;

// One layer of a sound: a tone sweeping between two pitches, or noise through a one-pole
// low-pass whose cut-off sweeps likewise, under an attack/decay envelope.
struct Layer {
    enum Kind { Sine, Square, Saw, Noise } kind = Sine;
    double start = 0, length = 0.2;    // seconds
    double f0 = 440, f1 = 440;         // Hz (noise: low-pass cut-off)
    double attack = 0.005, decay = 1;  // decay: fraction of the length the fade-out takes
    double gain = 0.5;
};

// Adds every layer into one buffer of seconds * rate samples. Oscillator phase and filter state
// start afresh for each layer, and the noise is hashed from sample index, seed and layer number,
// so the same arguments give the same sound while two noise layers in it draw different values.
std::vector<float> Render(const std::vector<Layer>& layers, int rate, double seconds, uint32_t seed)
{
    size_t n = static_cast<size_t>(seconds * rate);
    std::vector<float> out(n, 0.0f);
    for (size_t li = 0; li < layers.size(); li++) {
        const Layer& L = layers[li];
        size_t a = static_cast<size_t>(L.start * rate), len = static_cast<size_t>(L.length * rate);
        double phase = 0, lp = 0;
        // The second test cuts off whatever part of a layer would run past the end of the sound.
        for (size_t i = 0; i < len && a + i < n; i++) {
            double t = static_cast<double>(i) / static_cast<double>(len);
            // The sweep is geometric, covering equal ratios in equal times: from 2500 to 120 Hz it
            // passes about 548 Hz halfway, not 1310. Both pitches must therefore be above zero,
            // even for noise.
            double f = L.f0 * std::pow(L.f1 / L.f0, t);
            double env = 1.0;
            double at = L.attack * rate;
            // The attack is a fixed time, not a share of the length: 0.005 s at 22050 Hz is about
            // 110 samples. With an attack of zero this test is never true, so the division by zero
            // is not reached.
            if (static_cast<double>(i) < at)
                env = static_cast<double>(i) / at;
            double fadeFrom = 1.0 - L.decay;
            // A decay of 1 fades over the whole layer, 0.1 only over the last tenth (at t = 0.95
            // the level is half), and 0 holds full level to the end, as the looping layers need.
            if (t > fadeFrom && L.decay > 0)
                env *= 1.0 - (t - fadeFrom) / L.decay;
            double v;
            switch (L.kind) {
            case Layer::Sine:
                v = std::sin(phase);
                break;
            case Layer::Square:
                v = std::sin(phase) >= 0 ? 0.6 : -0.6;
                break;
            case Layer::Saw:
                v = std::fmod(phase / kTwoPi, 1.0) * 2.0 - 1.0;
                break;
            default: {
                uint32_t h = Hash32(static_cast<uint32_t>(i), seed, static_cast<uint32_t>(li));
                double white = static_cast<double>(h & 0xFFFF) / 32767.5 - 1.0;
                // Turns the cut-off into the share of the gap to the new noise value that the
                // filter closes per sample: 500 Hz at 11025 Hz gives about 0.25. Using the rate
                // here keeps the cut-off in Hz the same at either sample rate.
                double k = 1.0 - std::exp(-kTwoPi * f / rate);
                lp += k * (white - lp);
                v = lp * 1.8;
                break;
            }
            }
            // Phase is accumulated step by step rather than computed as frequency times time, so
            // the waveform stays continuous while the pitch moves.
            phase += kTwoPi * f / rate;
            out[a + i] += static_cast<float>(v * env * L.gain);
        }
    }
    return out;
}

// The total length is held apart from the layers, which may end earlier and leave silence; menu1,
// for example, has a 0.06 s tone in 0.07 s.
struct Recipe {
    std::vector<Layer> layers;
    double seconds;
};

Layer Tone(Layer::Kind k, double start, double len, double f0, double f1, double gain, double decay = 1)
{
    Layer l;
    l.kind = k;
    l.start = start;
    l.length = len;
    l.f0 = f0;
    l.f1 = f1;
    l.gain = gain;
    l.decay = decay;
    return l;
}

// Sounds of the names we know, and by the words in a name otherwise.
Recipe RecipeFor(const std::string& name)
{
    // The first match wins, so the order of the tests matters. "misc/h2ohit1.wav" has to meet
    // "h2o" before "hit", and "weapons/r_exp3.wav" has to meet "r_exp" before "weapon", which
    // matches the directory name of everything under weapons/.
    auto has = [&](const char* w) { return name.find(w) != std::string::npos; };
    using K = Layer::Kind;
    if (name == "misc/menu1.wav")
        return {{Tone(K::Square, 0, 0.06, 880, 880, 0.3)}, 0.07};
    if (name == "misc/menu2.wav")
        return {{Tone(K::Square, 0, 0.07, 660, 660, 0.3), Tone(K::Square, 0.07, 0.1, 990, 990, 0.3)}, 0.18};
    if (name == "misc/menu3.wav")
        return {{Tone(K::Sine, 0, 0.05, 1400, 1100, 0.4)}, 0.06};
    if (name == "misc/talk.wav")
        return {{Tone(K::Sine, 0, 0.08, 1200, 1600, 0.4), Tone(K::Sine, 0.09, 0.1, 1600, 1250, 0.4)}, 0.2};
    if (name == "ambience/water1.wav") {
        std::vector<Layer> l{Tone(K::Noise, 0, 2.0, 500, 500, 0.35, 0)};
        // Six short rising blips, 0.31 s apart, over steady noise. The last starts at 1.65 s and
        // ends at 1.77 s, inside the 2 s sound; a longer series would be cut off.
        for (int i = 0; i < 6; i++)
            l.push_back(Tone(K::Sine, 0.1 + i * 0.31, 0.12, 300 + i * 70, 700 + i * 90, 0.2));
        return {l, 2.0};
    }
    if (name == "ambience/wind2.wav") {
        Layer a = Tone(K::Noise, 0, 2.5, 180, 600, 0.3, 0);
        Layer b = Tone(K::Noise, 0, 2.5, 700, 250, 0.2, 0);
        return {{a, b}, 2.5};
    }
    if (name.rfind("ambience/", 0) == 0) {
        Layer hum = Tone(K::Sine, 0, 1.0, 110, 110, 0.3, 0);
        Layer over = Tone(K::Sine, 0, 1.0, 220, 220, 0.12, 0);
        return {{hum, over, Tone(K::Noise, 0, 1.0, 300, 300, 0.05, 0)}, 1.0};
    }
    if (has("r_exp") || has("explo"))
        return {{Tone(K::Noise, 0, 1.0, 2500, 120, 0.9, 0.9), Tone(K::Sine, 0, 0.5, 90, 40, 0.6)}, 1.0};
    if (has("ric"))
        return {{Tone(K::Sine, 0, 0.25, 2400 + 300 * (name.back() - '0'), 1800, 0.35),
                 Tone(K::Noise, 0, 0.04, 4000, 4000, 0.4)},
                0.26};
    if (has("tink"))
        return {{Tone(K::Sine, 0, 0.12, 3200, 3000, 0.35), Tone(K::Sine, 0, 0.1, 4700, 4600, 0.15)}, 0.13};
    if (has("h2o") || has("splash"))
        return {{Tone(K::Noise, 0, 0.45, 3000, 400, 0.6), Tone(K::Sine, 0.05, 0.2, 600, 250, 0.2)}, 0.45};
    if (has("land") || has("thud"))
        return {{Tone(K::Sine, 0, 0.25, 120, 50, 0.7), Tone(K::Noise, 0, 0.1, 800, 200, 0.4)}, 0.26};
    if (has("fire") || has("shot"))
        return {{Tone(K::Square, 0, 0.18, 900, 220, 0.35), Tone(K::Noise, 0, 0.12, 5000, 1500, 0.35)}, 0.2};
    if (has("hit"))
        return {{Tone(K::Noise, 0, 0.15, 2500, 600, 0.5), Tone(K::Sine, 0, 0.12, 420, 180, 0.35)}, 0.16};
    if (has("death"))
        return {{Tone(K::Saw, 0, 0.8, 300, 70, 0.35), Tone(K::Noise, 0, 0.5, 900, 200, 0.2)}, 0.8};
    if (has("pain"))
        return {{Tone(K::Saw, 0, 0.3, 260, 170, 0.4)}, 0.3};
    if (has("sight"))
        return {{Tone(K::Saw, 0, 0.6, 90, 140, 0.4), Tone(K::Noise, 0, 0.6, 400, 400, 0.15)}, 0.6};
    if (has("bite"))
        return {{Tone(K::Noise, 0, 0.08, 6000, 2000, 0.6), Tone(K::Square, 0.02, 0.08, 200, 120, 0.3)}, 0.11};
    if (has("respawn"))
        return {{Tone(K::Sine, 0, 0.5, 300, 1200, 0.35), Tone(K::Sine, 0, 0.5, 450, 1800, 0.2)}, 0.5};
    if (has("item") || has("health") || has("ammo") || has("weapon") || has("trigger"))
        return {{Tone(K::Sine, 0, 0.1, 660, 660, 0.35), Tone(K::Sine, 0.08, 0.1, 880, 880, 0.35),
                 Tone(K::Sine, 0.16, 0.16, 1320, 1320, 0.3)},
                0.32};
    // Both layers hold their level for 1.08 s and fade only over the last 0.12 s.
    if (has("move"))
        return {{Tone(K::Noise, 0, 1.2, 220, 220, 0.4, 0.1), Tone(K::Saw, 0, 1.2, 55, 60, 0.15, 0.1)}, 1.2};
    if (has("stop"))
        return {{Tone(K::Noise, 0, 0.2, 900, 150, 0.6), Tone(K::Sine, 0, 0.2, 80, 50, 0.5)}, 0.2};
    return {{Tone(K::Sine, 0, 0.15, 700, 500, 0.4)}, 0.15};
}

// The formats vary on purpose: the loader converts 22050 Hz and 16-bit files and reads
// cue points with and without a loop length.
WavSpec SpecFor(const std::string& name, size_t samplesAt11k)
{
    WavSpec s;
    if (name.rfind("weapons/", 0) == 0) {
        s.rate = 22050;
        s.bits = 16;
    }
    if (name.rfind("ambience/", 0) == 0) {
        s.bits = 16;
        if (name == "ambience/wind2.wav") {
            s.loopStart = 0; // loops from the cue point to the end of the data
        } else {
            // The first eighth is played once as a lead-in and the rest repeats. For water1, 22050
            // samples at 11025 Hz give a start of 2756 and a length of 19294. Gen_Sound rescales
            // both to the file's rate.
            s.loopStart = static_cast<int>(samplesAt11k / 8);
            s.loopLength = static_cast<int>(samplesAt11k) - s.loopStart;
        }
    }
    if (name == "misc/talk.wav")
        s.note = "chat";
    return s;
}

// A looped sound must join up: cross-fade the end of the loop into its start.
void MakeSeamless(std::vector<float>& v, size_t loopStart)
{
    // The blend covers a quarter of the sound, and at most 1024 samples. With the loop start near
    // one eighth at the latest, the samples read end well before the last quarter being written,
    // so no blended value is read back.
    size_t span = std::min<size_t>(v.size() / 4, 1024);
    for (size_t i = 0; i < span; i++) {
        float t = static_cast<float>(i) / static_cast<float>(span);
        size_t end = v.size() - span + i;
        v[end] = v[end] * (1.0f - t) + v[loopStart + i] * t;
    }
}

} // namespace

const std::vector<std::string>& Gen_EngineSounds()
{
    // Built on the first call and shared from then on; callers get a reference and copy it if they
    // want to extend it.
    static const std::vector<std::string> names = {
        "misc/menu1.wav",    "misc/menu2.wav",    "misc/menu3.wav",   "misc/talk.wav",
        "ambience/water1.wav", "ambience/wind2.wav", "wizard/hit.wav",  "hknight/hit.wav",
        "weapons/tink1.wav", "weapons/ric1.wav",  "weapons/ric2.wav", "weapons/ric3.wav",
        "weapons/r_exp3.wav", "misc/h2ohit1.wav", "demon/dland2.wav",
    };
    return names;
}

// The recipe gives the duration, which SpecFor needs to place the loop, and the spec in turn gives
// the rate Render needs, so these steps cannot be swapped. The noise seed comes from the name's
// length and first character, so names alike in both share it.
std::vector<uint8_t> Gen_Sound(const std::string& name)
{
    Recipe r = RecipeFor(name);
    size_t at11k = static_cast<size_t>(r.seconds * 11025);
    WavSpec spec = SpecFor(name, at11k);
    std::vector<float> samples = Render(r.layers, spec.rate, r.seconds, Hash32(static_cast<uint32_t>(name.size()), name[0]));
    if (spec.loopStart >= 0) {
        // Loop points are in samples of the file's own rate.
        double k = spec.rate / 11025.0;
        spec.loopStart = static_cast<int>(spec.loopStart * k);
        // Taken from the rendered sample count rather than scaled, so that rounding cannot put the
        // loop's end beyond the data.
        if (spec.loopLength > 0)
            spec.loopLength = static_cast<int>(samples.size()) - spec.loopStart;
        MakeSeamless(samples, static_cast<size_t>(spec.loopStart));
    }
    return Wav_Build(spec, samples);
}

void Gen_Sounds(DataSet& out, const AssetList& assets)
{
    std::vector<std::string> names = Gen_EngineSounds();
    // Searching the growing list also drops repeats within the assets, so each name is added once:
    // engine sounds first, then the others in order of first appearance.
    for (const std::string& s : assets.sounds)
        if (std::find(names.begin(), names.end(), s) == names.end())
            names.push_back(s);
    for (const std::string& n : names) {
        // Checks the engine's own list, because names by now holds the asset sounds too. A sound
        // found in both counts as an engine sound.
        bool engine = std::find(Gen_EngineSounds().begin(), Gen_EngineSounds().end(), n) != Gen_EngineSounds().end();
        std::string purpose = n.rfind("ambience/", 0) == 0 ? "looped sound (cue chunk)" : "sound";
        purpose += engine ? ", loaded by the engine" : ", precached by the game logic";
        out.Add("sound/" + n, Gen_Sound(n), purpose);
    }
}

} // namespace gen
