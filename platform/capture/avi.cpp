// Movie file library stand-in: our own AVI writer. The file starts with room for the
// headers (padded with a JUNK chunk), then the movie list grows chunk by chunk; releasing
// the file appends the index and goes back to fill in the headers and sizes. Everything is
// little-endian, byte by byte, so the layout does not depend on the host.
#include "platform/capture/avi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// Writes an AVI file in one pass, then returns to its start to fill in the headers. Streams are
// created first, given their formats, and then each sample is appended as a chunk while its index
// entry and the stream's totals are kept in memory. AviSys_ReleaseFile writes the index and
// headers from those records, so without it the file has only zeros where its headers belong. The
// file owns the stream handles, and releasing it ends them all.
struct AviStream {
    AviFile* file;
    int record;  // index of the stream record in the file
    bool released;
};

namespace {

// Room kept for RIFF, hdrl and the JUNK filler; the movie list starts here.
constexpr uint32_t kHeaderRoom = 8192;
// RIFF sizes are 32-bit: writes that would pass this are refused.
constexpr uint64_t kMaxFileSize = 0xFFFFFFF0u;
constexpr uint32_t kMainHeaderFlags = 0x10;  // has an index

AviSysFaults faults;

// Shared by the raw handle and the compressed handle of a stream, so a write through either counts
// for both.
struct StreamRecord {
    AviStreamInfo info;
    std::vector<uint8_t> format;
    bool compressed = false;
    bool hasCompressedStream = false;
    int32_t writes = 0;
    uint64_t bytes = 0;
    uint32_t largestChunk = 0;
};

// The size limit in AviSys_WriteSample counts on these four fields filling the same 16 bytes that
// Finish writes per entry.
struct IndexEntry {
    uint32_t id;
    uint32_t flags;
    uint32_t offset;  // from the "movi" type field
    uint32_t size;
};

// Little-endian bytes under construction.
struct Bytes {
    std::vector<uint8_t> data;
    void U16(uint32_t v)
    {
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Tag(const char (&c)[5]) { U32(AviFourCC(c)); }
    void Raw(const void* p, size_t n)
    {
        auto b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
    // Overwrites a size field that was written as 0 before its list's length was known.
    void PatchU32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            data[at + i] = uint8_t(v >> (8 * i));
    }
};

uint32_t ChunkId(int stream, bool video, bool compressed)
{
    // Stream 0 gives "00dc" as compressed video and "00db" as raw video; sound in stream 1 gives
    // "01wb". Two digits allow for numbers up to 99.
    char id[5] = {char('0' + stream / 10), char('0' + stream % 10), 'w', 'b', 0};
    if (video) {
        id[2] = 'd';
        id[3] = compressed ? 'c' : 'b';
    }
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

}  // namespace

struct AviFile {
    FILE* target;
    // Once set, it stays set: later writes and Finish give up, so headers never describe a
    // half-written chunk.
    bool failed = false;
    uint64_t end = 0;  // the file's length so far
    std::vector<StreamRecord> records;
    std::vector<std::unique_ptr<AviStream>> handles;
    std::vector<IndexEntry> index;

    bool WriteAt(uint64_t at, const void* data, size_t size)
    {
        if (failed)
            return false;
        if (fseek(target, long(at), SEEK_SET) != 0 || fwrite(data, 1, size, target) != size) {
            failed = true;
            return false;
        }
        return true;
    }
    AviStream* NewHandle(int record)
    {
        // Each handle is allocated by itself, so its address holds when the vector grows. It
        // refers to its record by index because the records may move.
        handles.push_back(std::make_unique<AviStream>(AviStream{this, record, false}));
        return handles.back().get();
    }
    // The list takes the last 12 bytes of the room: "LIST" at 8180, its size at 8184 and "movi" at
    // 8188, so the first chunk lands at 8192.
    uint32_t MoviStart() const { return kHeaderRoom - 12; }  // the "LIST" of the movie list
    bool Finish();
};

bool AviSys_Available() { return !faults.unavailable; }

AviFile* AviSys_OpenFile(FILE* target)
{
    if (!target || faults.unavailable)
        return nullptr;
    auto file = std::make_unique<AviFile>();
    file->target = target;
    // Header room now, so that a capture stopped at once still leaves a well-formed file.
    std::vector<uint8_t> room(kHeaderRoom, 0);
    if (!file->WriteAt(0, room.data(), room.size()))
        return nullptr;
    file->end = kHeaderRoom;
    return file.release();
}

AviStream* AviSys_CreateStream(AviFile* file, const AviStreamInfo& info)
{
    // Once a chunk has been written, the set of streams is fixed.
    if (!file || int(file->records.size()) >= AVI_MAX_STREAMS || !file->index.empty())
        return nullptr;
    file->records.push_back(StreamRecord{info});
    return file->NewHandle(int(file->records.size()) - 1);
}

AviStream* AviSys_MakeCompressedStream(AviStream* raw, uint32_t handler)
{
    if (!raw || raw->released || faults.compressFails)
        return nullptr;
    StreamRecord& r = raw->file->records[size_t(raw->record)];
    // A stream can be turned into a compressed one once, and only before its first sample, since
    // the chunk ids depend on it.
    if (r.hasCompressedStream || r.writes)
        return nullptr;
    r.hasCompressedStream = true;
    r.compressed = true;
    r.info.handler = handler;
    return raw->file->NewHandle(raw->record);
}

bool AviSys_SetFormat(AviStream* stream, const void* format, size_t size)
{
    if (!stream || stream->released || !format || size == 0 || size > AVI_MAX_FORMAT)
        return false;
    StreamRecord& r = stream->file->records[size_t(stream->record)];
    // The format may be replaced until the first sample is written, then it stands.
    if (r.writes)
        return false;
    auto b = static_cast<const uint8_t*>(format);
    r.format.assign(b, b + size);
    return true;
}

bool AviSys_WriteSample(AviStream* stream, int32_t position, const void* data, size_t size, uint32_t flags)
{
    if (!stream || stream->released || (!data && size))
        return false;
    if (faults.writeFailures > 0) {
        faults.writeFailures--;
        return false;
    }
    AviFile& f = *stream->file;
    StreamRecord& r = f.records[size_t(stream->record)];
    // Positions count the stream's chunks from 0 without gaps or repeats, and the format must be
    // set first. Refusals up to here write nothing, so the file can go on.
    if (position != r.writes || r.format.empty())
        return false;
    // Chunks start at even offsets: 5 bytes of data take 6 in the file, though the chunk's size
    // field still says 5.
    uint64_t padded = (uint64_t(size) + 1) & ~uint64_t(1);
    // Reserves room for the index with this entry added, so that Finish can still append it below
    // the limit.
    uint64_t indexAfter = (f.index.size() + 1) * sizeof(IndexEntry) + 8;
    if (f.end + 8 + padded + indexAfter > kMaxFileSize)
        return false;

    bool video = r.info.type == AviFourCC("vids");
    uint32_t id = ChunkId(stream->record, video, r.compressed);
    Bytes head;
    head.U32(id);
    head.U32(uint32_t(size));
    uint64_t at = f.end;
    // The data follows the head without another seek, relying on the position WriteAt leaves
    // behind.
    if (!f.WriteAt(at, head.data.data(), head.data.size()) || (size && fwrite(data, 1, size, f.target) != size)) {
        f.failed = true;
        return false;
    }
    if (padded != size && fputc(0, f.target) == EOF) {
        f.failed = true;
        return false;
    }
    f.end = at + 8 + padded;
    // Offsets count from the "movi" field at 8188: the first chunk at 8192 gets 4, and after a
    // 5-byte sample the next one, at 8206, gets 18.
    f.index.push_back(IndexEntry{id, flags & AVI_KEYFRAME, uint32_t(at - (f.MoviStart() + 8)), uint32_t(size)});
    r.writes++;
    r.bytes += size;
    if (size > r.largestChunk)
        r.largestChunk = uint32_t(size);
    return true;
}

void AviSys_ReleaseStream(AviStream* stream)
{
    // Only blocks further use of this handle; its memory and the stream's record stay until the
    // file is released.
    if (stream)
        stream->released = true;
}

bool AviFile::Finish()
{
    // The index after the movie list.
    Bytes idx;
    idx.Tag("idx1");
    idx.U32(uint32_t(index.size() * sizeof(IndexEntry)));
    for (const IndexEntry& e : index) {
        idx.U32(e.id);
        idx.U32(e.flags);
        idx.U32(e.offset);
        idx.U32(e.size);
    }
    uint64_t moviEnd = end;
    // If a write has failed earlier, this stops here and the headers stay zero.
    if (!WriteAt(moviEnd, idx.data.data(), idx.data.size()))
        return false;
    uint64_t fileEnd = moviEnd + idx.data.size();

    const StreamRecord* video = nullptr;
    // The main header describes the first video stream; without one, its frame fields are 0.
    for (const StreamRecord& r : records)
        if (r.info.type == AviFourCC("vids") && !video)
            video = &r;

    Bytes h;
    h.Tag("RIFF");
    // RIFF sizes leave out the tag and the size field itself, hence 8 less than the file.
    h.U32(uint32_t(fileEnd - 8));
    h.Tag("AVI ");
    h.Tag("LIST");
    size_t hdrlSize = h.data.size();
    h.U32(0);
    h.Tag("hdrl");
    h.Tag("avih");
    h.U32(56);
    // Rate over scale is frames per second, so rate 25 with scale 1 gives 40000 microseconds.
    uint32_t usPerFrame = video && video->info.rate ? uint32_t(1000000.0 * video->info.scale / video->info.rate) : 0;
    uint32_t largest = 0;
    uint64_t perSecond = 0;
    for (const StreamRecord& r : records) {
        largest = std::max(largest, r.largestChunk);
        // An upper estimate that takes every chunk to be as large as the largest; a scale of 0 is
        // passed over to avoid dividing by it.
        if (r.info.scale)
            perSecond += uint64_t(r.largestChunk) * r.info.rate / r.info.scale;
    }
    h.U32(usPerFrame);
    h.U32(uint32_t(std::min<uint64_t>(perSecond, 0xFFFFFFFFu)));
    h.U32(0);  // padding granularity
    h.U32(kMainHeaderFlags);
    h.U32(video ? uint32_t(video->writes) : 0);
    h.U32(0);  // initial frames
    h.U32(uint32_t(records.size()));
    h.U32(largest + 8);
    h.U32(video ? uint32_t(video->info.frame[2] - video->info.frame[0]) : 0);
    h.U32(video ? uint32_t(video->info.frame[3] - video->info.frame[1]) : 0);
    for (int i = 0; i < 4; i++)
        h.U32(0);

    for (const StreamRecord& r : records) {
        h.Tag("LIST");
        size_t strlSize = h.data.size();
        h.U32(0);
        h.Tag("strl");
        h.Tag("strh");
        h.U32(56);
        h.U32(r.info.type);
        h.U32(r.info.handler);
        h.U32(0);  // flags
        h.U16(0);  // priority
        h.U16(0);  // language
        h.U32(0);  // initial frames
        h.U32(r.info.scale);
        h.U32(r.info.rate);
        h.U32(0);  // start
        // Streams with a fixed sample size count samples, others count chunks: 88200 bytes at 4
        // bytes per sample give 22050.
        h.U32(r.info.sampleSize ? uint32_t(r.bytes / r.info.sampleSize) : uint32_t(r.writes));
        h.U32(std::max(r.info.suggestedBufferSize, r.largestChunk));
        h.U32(0xFFFFFFFFu);  // quality: the codec's default
        h.U32(r.info.sampleSize);
        for (int16_t v : r.info.frame)
            h.U16(uint16_t(v));
        h.Tag("strf");
        h.U32(uint32_t(r.format.size()));
        h.Raw(r.format.data(), r.format.size());
        // The padding byte is left out of the format's size but counted in the enclosing list.
        if (r.format.size() & 1)
            h.data.push_back(0);
        h.PatchU32(strlSize, uint32_t(h.data.size() - strlSize - 4));
    }
    h.PatchU32(hdrlSize, uint32_t(h.data.size() - hdrlSize - 4));

    // JUNK fills the gap up to the movie list.
    if (h.data.size() + 8 > MoviStart())
        return false;
    h.Tag("JUNK");
    // The tag is already in h here, so only the size field is taken off: headers ending at 300
    // give 8180 - 304 - 4 = 7872.
    h.U32(uint32_t(MoviStart() - h.data.size() - 4));
    h.data.resize(MoviStart(), 0);
    h.Tag("LIST");
    h.U32(uint32_t(moviEnd - (MoviStart() + 8)));
    h.Tag("movi");
    return WriteAt(0, h.data.data(), h.data.size()) && fflush(target) == 0;
}

bool AviSys_ReleaseFile(AviFile* file)
{
    if (!file)
        return false;
    // Takes ownership, so the file and its handles are freed even if Finish fails. The FILE itself
    // is flushed but left open for the caller.
    std::unique_ptr<AviFile> owned(file);
    return file->Finish();
}

void AviSys_SetFaults(const AviSysFaults* f) { faults = f ? *f : AviSysFaults{}; }
