// The VCR argument header at the start of "drevo.vcr": with -record the command line is
// stored so that -playback can run the same program again.
#include "host/host.h"
#include "host/host_vcr.h"

#include "core/common.h"
#include "core/memory.h"
#include "core/sys.h"
#include "server/net/net.h"

#include <cstring>

namespace {

constexpr int32_t kSignature = 0x56435231;  // "1RCV" on disk
// Counts the stored arguments without the program name.
constexpr int kMaxArgs = 49;
constexpr int kMaxArgLength = 1024;

// Writes the least significant byte first on any host, so 49 becomes 31 00 00 00 in hex.
void PutLong(std::vector<uint8_t>& out, int32_t v)
{
    uint8_t b[4];
    for (int i = 0; i < 4; i++)
        b[i] = (uint8_t)((uint32_t)v >> (8 * i));
    out.insert(out.end(), b, b + 4);
}

// On a short read *v is left unset, so callers must test the result before using the value.
bool ReadLong(SysFileHandle f, int32_t* v)
{
    uint8_t b[4];
    if (Sys_FileRead(f, b, 4) != 4)
        return false;
    *v = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
    return true;
}

}  // namespace

// Layout: signature, argument count without argv[0], then for each argument its length with the
// terminator and its bytes. For "prog -record" that is count 1, length 10 and "-playback" with its
// NUL, 22 bytes in all.
std::vector<uint8_t> Host_BuildVCRHeader(int argc, char** argv)
{
    std::vector<uint8_t> out;
    PutLong(out, kSignature);
    PutLong(out, argc - 1);
    for (int i = 1; i < argc; i++) {
        const char* a = strcmp(argv[i], "-record") == 0 ? "-playback" : argv[i];
        int len = (int)strlen(a) + 1;
        PutLong(out, len);
        out.insert(out.end(), a, a + len);
    }
    return out;
}

void Host_InitVCR(HostParameters* parms)
{
    if (COM_CheckParm("-playback")) {
        // Two means the program name and -playback itself; everything else comes from the file.
        if (com_argc != 2)
            Sys_FatalError("No other parameters allowed with -playback\n");
        if (Sys_FileOpenRead("drevo.vcr", &net_vcrFile) == -1)
            Sys_FatalError("playback file not found\n");

        int32_t sig, count;
        if (!ReadLong(net_vcrFile, &sig) || sig != kSignature)
            Sys_FatalError("Invalid signature in vcr file\n");
        // The recorded list comes from a file: bound it like a command line.
        if (!ReadLong(net_vcrFile, &count) || count < 0 || count > kMaxArgs)
            Sys_FatalError("Invalid argument count in vcr file\n");

        // One slot for the program name, count for the recorded arguments and one spare after the
        // last.
        char** argv = (char**)Mem_Calloc(count + 2, sizeof(char*));
        argv[0] = parms->argv[0];
        for (int i = 1; i <= count; i++) {
            int32_t len;
            if (!ReadLong(net_vcrFile, &len) || len < 1 || len > kMaxArgLength)
                Sys_FatalError("Invalid argument length in vcr file\n");
            char* text = (char*)Mem_Malloc(len);
            if (Sys_FileRead(net_vcrFile, text, len) != len)
                Sys_FatalError("Truncated vcr file\n");
            // Forces a terminator whatever the file held; len is at least 1 here, so the index is
            // valid.
            text[len - 1] = 0;
            argv[i] = text;
        }
        // Both copies of the command line must change together, so that later parameter lookups
        // see the recorded one.
        com_argc = parms->argc = count + 1;
        com_argv = parms->argv = argv;
    }

    // After a playback this looks at the restored list, where the header builder has put -playback
    // in place of -record, so the file being read is not reopened for writing.
    if (int i = COM_CheckParm("-record")) {
        (void)i;
        net_vcrFile = Sys_FileOpenWrite("drevo.vcr");
        std::vector<uint8_t> header = Host_BuildVCRHeader(com_argc, com_argv);
        Sys_FileWrite(net_vcrFile, header.data(), (int)header.size());
    }
}
