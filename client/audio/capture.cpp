// Movie capture over the platform's movie file library and audio compressor.
#include "client/audio/capture.h"

#include "client/cl_demo.h"
#include "client/client.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/variant.h"
#include "platform/capture/audio_codec.h"
#include "platform/capture/avi.h"
#include "client/screen_layer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// A value that begins with 0 writes uncompressed video; otherwise up to four characters name the
// codec.
ConsoleVariable capture_codec{"capture_codec", "0", 1};
ConsoleVariable capture_fps{"capture_fps", "30.0"};
ConsoleVariable capture_dir{"capture_dir", "capture"};
ConsoleVariable capture_console{"capture_console", "1"};
// The number of game frames skipped after each one written; Capture_FrameTime shortens the frames
// to match, so the movie keeps its speed.
ConsoleVariable capture_hack{"capture_hack", "0"};
// Read when a capture opens and kept in mp3, so a change applies to the next capture.
ConsoleVariable capture_mp3{"capture_mp3", "0"};
ConsoleVariable capture_mp3_kbps{"capture_mp3_kbps", "128"};

namespace {

// Also the upper limit for the write threshold in Capture_AddAudio, which depends on it to keep
// room in the buffer.
constexpr int kAudioCapacity = 22050;  // stereo sample frames collected before a write

// True only while OpenAvi's file is open. Capture_IsActive can still be false then, which pauses
// the recording without closing it.
bool capturing;
// Set when capturedemo started the capture, so that the end of the demo also ends the movie.
bool captureDemo;
int skipCounter;
// Sample frames per second; 0 records a movie without an audio stream.
int soundSpeed;

// Opened here and lent to the movie library; Capture_Stop closes it after the library has released
// its file.
FILE* target;
char targetPath[256];
AviFile* avi;
AviStream* videoRaw;
// Null for uncompressed video; when present, it takes the format and the frames in place of
// videoRaw.
AviStream* videoCompressed;
AviStream* audio;
// Index of the next video sample. Like audioBlock, it advances only after a successful write, so a
// failed one leaves no gap in the numbering.
int32_t videoBlock;
int32_t audioBlock;
// Bytes in one frame, fixed when the file opens; frames of another size are refused.
size_t frameSize;
uint32_t codec;
bool mp3;

AudioCodecDriver* mp3Driver;
AudioCodecStream* mp3Stream;
WaveFormat pcmFormat;
Mp3WaveFormat mp3Format;

// Left and right samples alternate, so one sample frame takes two elements, or 4 bytes.
std::array<int16_t, kAudioCapacity * 2> audioBuffer;
int audioFrames;

// The folder of the running capture, put back when capture_dir is changed meanwhile.
char dirInUse[MAX_OSPATH];

// Frames skipped per written frame; a negative count skips none.
int Hack() { return std::max(0, COM_FloatToInt(capture_hack.value)); }

// A rate of 0 or less records at 30 frames per second, as the frame time does.
double Fps() { return capture_fps.value > 0 ? capture_fps.value : 30.0; }

// A half goes away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(double v) { return int(std::lround(v)); }

// The movie library and the audio compressor announce themselves the same way.
bool Announce(bool available, const char* ready, const char* missing)
{
    Con_Printf("%s", available ? ready : missing);
    return available;
}

bool LoadAvi()
{
    return Announce(AviSys_Available(), "Avi capturing module initialized\n", "\002Avi capturing module not found\n");
}

bool LoadAcm() { return Announce(AudioCodec_Available(), "ACM module initialized\n", "\002ACM module not found\n"); }

void OnCaptureDirChanged()
{
    // Cvar_Set below can call this function again; the flag makes that inner call return at once
    // instead of repeating the message and the reset.
    static bool restoring;
    if (restoring || !Capture_IsActive())
        return;
    Con_Printf("Cannot change capture_dir whilst capturing. Use 'capture_stop' to cease capturing first.\n");
    restoring = true;
    Cvar_Set("capture_dir", dirInUse);
    restoring = false;
}

// The first driver that opens a PCM-to-MP3 stream.
bool FindMp3Encoder()
{
    int drivers = AudioCodec_DriverCount();
    for (int i = 0; i < drivers && !mp3Stream; i++) {
        AudioCodecDriverDetails details;
        if (!AudioCodec_GetDriverDetails(i, &details))
            continue;
        AudioCodecDriver* driver = AudioCodec_OpenDriver(i);
        if (!driver)
            continue;
        // The reported count is held to the size of the array, so the loop never reads past
        // formatTags.
        int tags = std::clamp(details.formatTagCount, 0, int(std::size(details.formatTags)));
        for (int t = 0; t < tags && !mp3Stream; t++) {
            if (details.formatTags[t] != WAVE_TAG_MP3)
                continue;
            Con_DevPrintf("MP3-capable ACM codec found: %s\n", details.shortName);
            // A refusal is only logged. The search goes on with the next tag or driver as long as
            // mp3Stream stays null.
            switch (AudioCodec_OpenStream(driver, pcmFormat, mp3Format, &mp3Stream)) {
            case AudioCodecResult::Ok:
                break;
            case AudioCodecResult::InvalidParameter:
                Con_DevPrintf("ERROR: Invalid parameters passed to acmStreamOpen\n");
                break;
            case AudioCodecResult::NotPossible:
                Con_DevPrintf("ERROR: No ACM filter found capable of encoding MP3\n");
                break;
            case AudioCodecResult::Failed:
                Con_DevPrintf("ERROR: Couldn't open ACM encoding stream\n");
                break;
            }
        }
        // The driver behind the open stream must stay open with it, until Capture_Stop closes
        // both; a driver that gave no stream is closed right away.
        if (mp3Stream)
            mp3Driver = driver;
        else
            AudioCodec_CloseDriver(driver);
    }
    return mp3Stream != nullptr;
}

// Needs avi open and soundSpeed above 0. On failure it may leave a stream behind, which
// StartCapture clears through Capture_Stop.
bool OpenAudio()
{
    AviStreamInfo info{};
    info.type = AviFourCC("auds");
    // Rate divided by scale gives sample frames per second, and 4 is the size of a 16-bit stereo
    // frame: at 44100 the rate is 176400, and 176400 / 4 is 44100 again.
    info.scale = 4;
    info.rate = uint32_t(4 * soundSpeed);
    info.sampleSize = 4;
    audio = AviSys_CreateStream(avi, info);
    if (!audio) {
        Con_Printf("ERROR: Couldn't create audio stream\n");
        return false;
    }

    // Filled for MP3 as well, since it describes the input that FindMp3Encoder offers to the
    // drivers.
    pcmFormat = WaveFormat{WAVE_TAG_PCM, 2, uint32_t(soundSpeed), uint32_t(4 * soundSpeed), 4, 16, 0};
    uint8_t pcmBytes[WAVE_FORMAT_BYTES];
    uint8_t mp3Bytes[MP3_WAVE_FORMAT_BYTES];
    if (mp3) {
        // One kilobit per second is 125 bytes per second, so 128 gives 16000. A negative setting
        // becomes 0.
        uint32_t perSecond = uint32_t(std::max(0, COM_FloatToInt(capture_mp3_kbps.value * 125)));
        mp3Format.wave = WaveFormat{WAVE_TAG_MP3, 2, uint32_t(soundSpeed), perSecond, 1, 0, 12};
        mp3Format.id = 1;
        mp3Format.flags = 2;
        // The bytes of audio that go with one movie frame: 16000 bytes at 30 frames per second is
        // about 533. The clamp keeps the result within the 16-bit field.
        mp3Format.blockSize = uint16_t(std::clamp(COM_FloatToInt(perSecond / Fps()), 0, 0xFFFF));
        mp3Format.framesPerBlock = 1;
        mp3Format.codecDelay = 1393;
        if (!FindMp3Encoder()) {
            Con_Printf("ERROR: Couldn't find any MP3 encoder\n");
            return false;
        }
        AudioCodec_PackMp3Format(mp3Format, mp3Bytes);
    } else {
        AudioCodec_PackWaveFormat(pcmFormat, pcmBytes);
    }
    if (!(mp3 ? AviSys_SetFormat(audio, mp3Bytes, sizeof mp3Bytes) : AviSys_SetFormat(audio, pcmBytes, sizeof pcmBytes))) {
        Con_Printf("ERROR: Couldn't set audio stream format\n");
        return false;
    }
    return true;
}

// Opens the movie and its streams. It returns false at the first failure without cleaning up; the
// caller must then run Capture_Stop.
bool OpenAvi()
{
    videoRaw = videoCompressed = audio = nullptr;
    videoBlock = audioBlock = 0;
    audioFrames = 0;
    codec = 0;
    mp3 = COM_FloatToInt(capture_mp3.value) != 0;
    // The first character goes into the lowest byte: "abcd" becomes 0x64636261. A shorter name
    // leaves the upper bytes 0, and a codec of 0 means no compression.
    if (capture_codec.string[0] != '0')
        for (int i = 0; i < 4 && capture_codec.string[i]; i++)
            codec |= uint32_t(uint8_t(capture_codec.string[i])) << (8 * i);

    avi = AviSys_OpenFile(target);
    if (!avi) {
        Con_Printf("ERROR: Couldn't open AVI file\n");
        return false;
    }

    // Without a screen hook both stay 0, which makes frameSize 0 and stops the capture below.
    int width = 0, height = 0;
    if (ks_screen.Capture_ScreenSize)
        ks_screen.Capture_ScreenSize(&width, &height);
    AviStreamInfo info{};
    info.type = AviFourCC("vids");
    info.handler = codec;
    info.scale = 1;
    // Adding 0.5 brings 29.97 to 30 whole frames per second, and the lower limit of 1 keeps a very
    // small setting from giving a rate of 0.
    info.rate = uint32_t(std::max(1, COM_FloatToInt(Fps() + 0.5)));
    // The frame fields hold 16 bits. A width of 40000 is cut to 32767, no longer equals width in
    // the test below, and so fails instead of recording a cropped size.
    info.frame[2] = int16_t(std::clamp(width, 0, 0x7FFF));
    info.frame[3] = int16_t(std::clamp(height, 0, 0x7FFF));
    // Three bytes per pixel: 640 by 480 gives 921600.
    frameSize = size_t(info.frame[2]) * size_t(info.frame[3]) * 3;
    info.suggestedBufferSize = uint32_t(frameSize);
    // Without a screen to read there is nothing to record.
    videoRaw = frameSize && width == info.frame[2] && height == info.frame[3] ? AviSys_CreateStream(avi, info) : nullptr;
    if (!videoRaw) {
        Con_Printf("ERROR: Couldn't create video stream\n");
        return false;
    }
    if (codec) {
        videoCompressed = AviSys_MakeCompressedStream(videoRaw, codec);
        if (!videoCompressed) {
            Con_Printf("ERROR: Couldn't make compressed video stream\n");
            return false;
        }
    }
    // A 40-byte Windows bitmap header, written byte by byte with the low byte first, so it depends
    // on neither struct padding nor the machine's byte order. Fields not set stay 0, which for the
    // compression field means plain RGB.
    uint8_t bitmap[40] = {};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            bitmap[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(width));
    put32(8, uint32_t(height));
    bitmap[12] = 1;   // planes
    bitmap[14] = 24;  // bits per pixel
    put32(20, uint32_t(frameSize));
    // The format must go to the stream that will receive the frames, the compressed one if there
    // is one.
    if (!AviSys_SetFormat(videoCompressed ? videoCompressed : videoRaw, bitmap, sizeof bitmap)) {
        Con_Printf("ERROR: Couldn't set video stream format\n");
        return false;
    }
    // With no sound speed the movie is complete without audio; otherwise a failure in OpenAudio
    // fails the whole capture.
    return soundSpeed <= 0 || OpenAudio();
}

// Writes the first frames of audioBuffer, as PCM or through the encoder. An error is printed and
// the block is lost, but the capture goes on; the caller empties the buffer either way.
void WriteAudio(int frames)
{
    if (!audio) {
        Con_Printf("ERROR: Audio stream is NULL\n");
        return;
    }
    size_t bytes = size_t(frames) * 4;
    if (!mp3) {
        if (AviSys_WriteSample(audio, audioBlock, audioBuffer.data(), bytes, AVI_KEYFRAME))
            audioBlock++;
        else
            Con_Printf("ERROR: Couldn't write audio stream\n");
        return;
    }
    size_t outSize = 0;
    // Asks how much room the converted block may need; the conversion then reports how much it
    // used, and only that part is stored.
    if (!AudioCodec_OutputSize(mp3Stream, bytes, &outSize)) {
        Con_Printf("ERROR: Couldn't get mp3bufsize\n");
        return;
    }
    if (!outSize) {
        Con_Printf("ERROR: mp3bufsize is zero\n");
        return;
    }
    std::vector<uint8_t> out(outSize);
    size_t written = 0;
    if (!AudioCodec_Convert(mp3Stream, audioBuffer.data(), bytes, out.data(), out.size(), &written)) {
        Con_Printf("ERROR: Couldn't convert audio stream\n");
        return;
    }
    // The encoder holds back what does not fill an MP3 frame yet.
    if (!written)
        return;
    if (AviSys_WriteSample(audio, audioBlock, out.data(), written, AVI_KEYFRAME))
        audioBlock++;
    else
        Con_Printf("ERROR: Couldn't write audio stream\n");
}

// Reports its result through capturing, which the callers test. A running capture is ended first,
// so it stays ended even if the new name is then refused.
void StartCapture(const char* argument)
{
    if (capturing) {
        captureDemo = false;
        Capture_Stop();  // the running file is completed, not abandoned
    }
    if (!COM_IsSafeGamePath(argument)) {
        Con_Printf("Relative pathnames are not allowed.\n");
        return;
    }
    char name[128];
    COM_CopyBounded(name, argument, sizeof name);
    COM_ForceExtension(name, ".avi", sizeof name);
    // Starting at the full count makes the first frame due at once in Capture_FrameDue.
    skipCounter = Hack();
    if (COM_FormatLimited(targetPath, sizeof targetPath, "%s/%s", capture_dir.string, name) < 0) {
        Con_Printf("ERROR: Couldn't open %s\n", name);
        return;
    }
    target = fopen(targetPath, "wb");
    // The folder may not exist yet, so the path is created and the open is tried once more.
    if (!target) {
        COM_CreatePath(targetPath);
        target = fopen(targetPath, "wb");
    }
    if (!target) {
        Con_Printf("ERROR: Couldn't open %s\n", name);
        return;
    }
    // Kept before the capture becomes active, so OnCaptureDirChanged has the right folder to put
    // back.
    COM_CopyBounded(dirInUse, capture_dir.string, sizeof dirInUse);
    capturing = OpenAvi();
    if (!capturing) {
        // Nothing half-made stays behind.
        Capture_Stop();
        // Must follow Capture_Stop, which closes the file; Windows does not delete a file that is
        // still open this way.
        remove(targetPath);
    }
}

void Capture_Start_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("capture_start <filename> : Start capturing to named file\n");
        return;
    }
    StartCapture(Cmd_Argv(1));
}

void Capture_Stop_f()
{
    if (!Capture_IsActive()) {
        Con_Printf("Not capturing\n");
        return;
    }
    captureDemo = false;
    Capture_Stop();
    Con_Printf("Stopped capturing\n");
}

void Capture_Demo_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("Usage: capturedemo <demoname>\n");
        return;
    }
    char name[128];
    // Copied before the demo starts, so StartCapture does not depend on the command's arguments
    // still being there afterwards.
    COM_CopyBounded(name, Cmd_Argv(1), sizeof name);
    Con_Printf("Capturing %s.dem\n", name);
    CL_PlayDemo_f();
    // If no demo is playing after the command, nothing is captured.
    if (!cls.demoplayback)
        return;
    StartCapture(name);
    // Set after StartCapture, because that clears the flag when it ends an earlier capture.
    captureDemo = true;
    if (!capturing) {
        captureDemo = false;
        Capture_Stop();
    }
}

}  // namespace

void Capture_Init()
{
    // Without the movie library neither the commands nor the settings are registered, so no
    // capture can be started.
    if (!LoadAvi())
        return;
    audioFrames = 0;
    Cmd_AddCommand("capture_start", Capture_Start_f);
    Cmd_AddCommand("capture_stop", Capture_Stop_f);
    Cmd_AddCommand("capturedemo", Capture_Demo_f);
    Cvar_RegisterVariable(&capture_codec, nullptr);
    Cvar_RegisterVariable(&capture_fps, nullptr);
    Cvar_RegisterVariable(&capture_dir, OnCaptureDirChanged);
    Cvar_RegisterVariable(&capture_console, nullptr);
    Cvar_RegisterVariable(&capture_hack, nullptr);
    Cvar_Set("capture_dir", COM_FormatTemp("%s/%s", com_gamedir, "capture"));
    // The MP3 settings appear only where an audio compressor exists.
    if (LoadAcm()) {
        Cvar_RegisterVariable(&capture_mp3, nullptr);
        Cvar_RegisterVariable(&capture_mp3_kbps, nullptr);
    }
}

// Tells whether this moment should be recorded. An open console with capture_console at 0, or the
// loading plaque, pauses sound and picture together while the file stays open.
bool Capture_IsActive()
{
    if (!capturing)
        return false;
    if (con.visLines > 0 && !capture_console.value)
        return false;
    if (ks_screen.SCR_DrawingLoadingPlaque && ks_screen.SCR_DrawingLoadingPlaque())
        return false;
    return true;
}

double Capture_FrameTime()
{
    if (capture_fps.value <= 0)
        return 1.0 / 30;
    // Skipped frames must share the time of one movie frame: at 30 per second with 2 skipped, each
    // game frame lasts 1/90 s and every third is written. The clamp then keeps the step between a
    // millisecond and a second.
    int hack = Hack();
    double t = hack ? 1.0 / (capture_fps.value * (hack + 1)) : 1.0 / capture_fps.value;
    return std::clamp(t, 0.001, 1.0);
}

void Capture_SetSoundSpeed(int speed) { soundSpeed = std::max(0, speed); }

// Moves the sound clock by one captured frame instead of by real time: at 44100 and 30 frames per
// second it adds 1470. On false the time is left unchanged.
bool Capture_AdvanceSoundTime(int32_t* soundTime)
{
    if (!soundTime || !Capture_IsActive())
        return false;
    *soundTime += RoundHalfAway(Capture_FrameTime() * soundSpeed);
    return true;
}

void Capture_AddAudio(std::span<const int16_t> samples)
{
    if (!Capture_IsActive())
        return;
    // About one host frame of sound: 22050 at 1/30 s gives 735. The upper limit matters to the
    // loop below: a full buffer always reaches it and is emptied, so there is room again and take
    // cannot be 0 forever.
    int due = std::clamp(RoundHalfAway(soundSpeed * host_clock.frametime), 1, kAudioCapacity);
    // Two samples make one stereo frame; an odd last sample is ignored.
    size_t frames = samples.size() / 2;
    const int16_t* from = samples.data();
    // A block larger than the room left is written in parts rather than overrunning it.
    while (frames) {
        size_t take = std::min(frames, size_t(kAudioCapacity - audioFrames));
        std::copy_n(from, take * 2, audioBuffer.begin() + audioFrames * 2);
        audioFrames += int(take);
        from += take * 2;
        frames -= take;
        // Less than the due amount stays in the buffer and is joined by the next call's samples.
        if (audioFrames >= due) {
            WriteAudio(audioFrames);
            audioFrames = 0;
        }
    }
}

// Each call moves the counter, so ask only once per game frame. With 2 skipped frames it runs 2,
// 1, 0 and then 2 again, and only the call that finds 2 returns true. If the setting is lowered
// during a capture, the counter first runs down to the new value.
bool Capture_FrameDue()
{
    int hack = Hack();
    if (!hack)
        return true;
    if (skipCounter == hack) {
        skipCounter = hack - 1;
        return true;
    }
    skipCounter = skipCounter == 0 ? hack : skipCounter - 1;
    return false;
}

void Capture_GrabFrame()
{
    // The order counts: while the capture is paused, Capture_FrameDue is not called and the skip
    // pattern stands still.
    if (!Capture_IsActive() || !Capture_FrameDue())
        return;
    if (!ks_variant || !ks_screen.Capture_ScreenSize || !ks_screen.Capture_ReadScreen)
        return;
    int width = 0, height = 0;
    ks_screen.Capture_ScreenSize(&width, &height);
    // The same 16-bit limits as in the stream header.
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF)
        return;
    // The frame comes from the C heap; a failed allocation skips it instead of stopping.
    const size_t size = size_t(width) * size_t(height) * 3;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size]);
    if (!pixels) {
        Con_Printf("Capture_GrabFrame: no memory for a %dx%d frame\n", width, height);
        return;
    }
    if (!ks_screen.Capture_ReadScreen(pixels.get(), width, height))
        return;
    // Swaps the first and third byte of each pixel, as 24-bit AVI frames store blue first and the
    // screen is read with red first.
    for (size_t i = 0; i < size; i += 3)
        std::swap(pixels[i], pixels[i + 2]);
    Capture_WriteVideoFrame(std::span<const uint8_t>(pixels.get(), size), width, height);
}

void Capture_WriteVideoFrame(std::span<const uint8_t> bgr, int width, int height)
{
    // Tests only for an open file; pausing is decided earlier, in Capture_GrabFrame.
    if (!capturing)
        return;
    size_t size = width > 0 && height > 0 ? size_t(width) * size_t(height) * 3 : 0;
    // A size of 0 is refused too, since OpenAvi accepts no frameSize of 0. After a change of
    // screen size frames are dropped, because the stream's format is already fixed.
    if (size != frameSize || bgr.size() < size) {
        Con_Printf("ERROR: Frame size changed\n");
        return;
    }
    AviStream* stream = videoCompressed ? videoCompressed : videoRaw;
    if (!stream) {
        Con_Printf("ERROR: Video stream is NULL\n");
        return;
    }
    if (AviSys_WriteSample(stream, videoBlock, bgr.data(), size, AVI_KEYFRAME))
        videoBlock++;
    else
        Con_Printf("ERROR: Couldn't write video stream\n");
}

void Capture_DemoEnded()
{
    // A capture begun with capture_start runs on past the end of a demo.
    if (!captureDemo)
        return;
    captureDemo = false;
    Capture_Stop();
}

// Also cleans up after an OpenAvi that failed halfway, so any handle may be null here; an
// uncompressed movie likewise has no videoCompressed. Clearing the pointers lets it be called
// again without releasing anything twice.
void Capture_Stop()
{
    capturing = false;
    // The streams go before the file they belong to, and the movie file before target, which the
    // library may still need in order to finish it.
    AviSys_ReleaseStream(videoRaw);
    AviSys_ReleaseStream(videoCompressed);
    AviSys_ReleaseStream(audio);
    videoRaw = videoCompressed = audio = nullptr;
    // The stream was opened on this driver, so it is closed first.
    AudioCodec_CloseStream(mp3Stream);
    AudioCodec_CloseDriver(mp3Driver);
    mp3Stream = nullptr;
    mp3Driver = nullptr;
    if (avi && !AviSys_ReleaseFile(avi))
        Con_Printf("ERROR: Couldn't finish AVI file\n");
    avi = nullptr;
    if (target)
        fclose(target);
    target = nullptr;
}
