// The map download over libcurl's easy interface: one handle per download, the body
// appended to the file block by block, the progress reports bridged to the caller's
// function (which keeps the game running and may abort).
#include "client/web_download.h"

#include "core/console.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Fetches one file at a time over HTTP, and holds the helpers that check a map name and build its
// address. Web_Download makes a fresh handle with Web_Init, adds the per-file options in
// SetUpTransfer, then blocks in curl_easy_perform while libcurl calls FileSink and ProgressBridge.
// The handle and the progress function are shared state, so a second download must not start
// inside the first. Both are cleared by Web_Cleanup at the end of a transfer, whether it worked or
// not.
CURL* handle;
// libcurl keeps a pointer to this buffer for as long as the handle lives, so it cannot be a local.
char errorText[CURL_ERROR_SIZE];
int (*progressFunction)(double fraction);

void Web_Cleanup()
{
    if (handle)
        curl_easy_cleanup(handle);
    handle = nullptr;
    progressFunction = nullptr;
}

// curl_easy_setopt is variadic and converts nothing, so callers must pass the exact type the
// option expects: long for numbers and switches, curl_off_t for large sizes.
template <class T>
bool SetOption(CURLoption option, T value, const char* failure)
{
    if (curl_easy_setopt(handle, option, value) == CURLE_OK)
        return true;
    Con_Printf("%s", failure);
    return false;
}

// A block that cannot be stored ends the transfer as a failure: a file with a hole in it
// must not pass for a downloaded map.
size_t FileSink(char* data, size_t size, size_t count, void* user)
{
    size_t bytes = size * count;
    FILE* f = fopen(static_cast<const char*>(user), "ab");
    if (!f)
        return 0;
    // libcurl treats a count other than the bytes it offered as a write error and stops the
    // transfer.
    size_t written = fwrite(data, 1, bytes, f);
    // Buffered data may reach the disk only on closing, so a failed close counts as a failed
    // write.
    if (fclose(f) != 0)
        return 0;
    return written;
}

int ProgressBridge(void*, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t)
{
    if (!progressFunction)
        return 0;
    // The total is 0 while the size is unknown, and progress then stays at 0. With 512 of 2048
    // bytes it is 0.25.
    double fraction = downloadTotal > 0 ? std::clamp(double(downloadNow) / double(downloadTotal), 0.0, 1.0) : 0.0;
    // A nonzero return makes libcurl abort the transfer.
    return progressFunction(fraction) ? 1 : 0;
}

bool Web_Init()
{
    Web_Cleanup();
    // Runs once per program; a failure is remembered and makes later calls fail too.
    static bool globalDone = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!globalDone)
        return false;
    handle = curl_easy_init();
    if (!handle)
        return false;
    errorText[0] = 0;
    // The chain stops at the first option refused. Failing on HTTP errors matters here, because
    // otherwise a server's error page would be stored as the map.
    return SetOption(CURLOPT_ERRORBUFFER, errorText, "Failed to set error buffer\n") &&
           SetOption(CURLOPT_NOPROGRESS, 0L, "Failed to set NoProgress\n") &&
           SetOption(CURLOPT_NOSIGNAL, 1L, "Failed to set libcurl nosignal mode\n") &&
           SetOption(CURLOPT_FOLLOWLOCATION, 1L, "Failed to set FollowLocation\n") &&
           SetOption(CURLOPT_MAXREDIRS, 2L, "Failed to set Max Redirection\n") &&
           // Maps come from web servers only, redirects included.
           SetOption(CURLOPT_PROTOCOLS_STR, "http,https", "Failed to set allowed protocols\n") &&
           SetOption(CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "Failed to set allowed protocols\n") &&
           SetOption(CURLOPT_WRITEFUNCTION, FileSink, "Failed to set writer callback function\n") &&
           SetOption(CURLOPT_XFERINFOFUNCTION, ProgressBridge, "Failed to set progress callback function\n") &&
           SetOption(CURLOPT_USERAGENT, "Kestrane", "Failed to set UserAgent\n") &&
           SetOption(CURLOPT_FAILONERROR, 1L, "Failed to set fail on error\n");
}

bool SetUpTransfer(const char* address, const char* referrer, const char* file, int resume, int totalTimeout,
                   int connectTimeout)
{
    if (!SetOption(CURLOPT_URL, address, "Failed to set url\n"))
        return false;
    if (referrer && !SetOption(CURLOPT_REFERER, referrer, "Failed to set Referer\n"))
        return false;
    if (!SetOption(CURLOPT_CONNECTTIMEOUT, long(connectTimeout), "Failed to set libcurl connection timeout\n") ||
        !SetOption(CURLOPT_TIMEOUT, long(totalTimeout), "Failed to set libcurl global timeout\n"))
        return false;
    // FileSink appends, so a file of 1000 bytes is continued by asking for the data from offset
    // 1000. Without resume the old file must go first, or new data would land behind it.
    FILE* existing = resume ? fopen(file, "rb") : nullptr;
    if (existing) {
        fseek(existing, 0, SEEK_END);
        long length = ftell(existing);
        fclose(existing);
        if (length > 0 &&
            !SetOption(CURLOPT_RESUME_FROM_LARGE, curl_off_t(length), "Failed to set file resume from length\n"))
            return false;
    } else {
        remove(file);
    }
    // The file name itself is FileSink's user pointer, and libcurl does not copy it, so the string
    // must outlive the transfer.
    return SetOption(CURLOPT_WRITEDATA, file, "Failed to set writer data\n");
}

}  // namespace

int Web_Download(const char* address, const char* referrer, const char* file, int resume, int totalTimeout,
                 int connectTimeout, int (*progress)(double fraction))
{
    if (!address || !file)
        return 0;
    if (!Web_Init() || !SetUpTransfer(address, referrer, file, resume, totalTimeout, connectTimeout)) {
        Web_Cleanup();
        return 0;
    }
    // Set after the setup, because Web_Init starts with Web_Cleanup, which clears it.
    progressFunction = progress;
    CURLcode result = curl_easy_perform(handle);
    if (progress)
        Con_Printf("Downloading %s from %s\n", file, address);
    if (result != CURLE_OK) {
        Con_Printf("Failed to download %s from %s\n", file, address);
        // The buffer may still be empty after a failure; the general text for the result code then
        // stands in.
        Con_Printf("Error: %s\n", errorText[0] ? errorText : curl_easy_strerror(result));
        Web_Cleanup();
        return 0;
    }
    Web_Cleanup();
    return 1;
}

// Accepts a plain file name directly under maps/: "maps/dm4.bsp" passes, while "maps/a/b.bsp",
// "maps/.x" and "maps/" do not.
bool Web_MapNameAllowed(const char* name)
{
    if (!name || strncmp(name, "maps/", 5) != 0)
        return false;
    const char* file = name + 5;
    if (!file[0] || file[0] == '.' || strstr(file, ".."))
        return false;
    for (const char* p = file; *p; p++) {
        // Unsigned, so bytes above 0x7F do not turn negative and get caught by the control
        // character test.
        unsigned char c = (unsigned char)*p;
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// Joins base, copied as it is, and name, percent-encoded. Returns the length, or -1 if the result
// does not fit, in which case out holds a cut but terminated string.
int Web_FormatAddress(char* out, size_t size, const char* base, const char* name)
{
    if (!out || !size)
        return -1;
    out[0] = 0;
    size_t n = 0;
    auto put = [&](char c) {
        // One byte is kept for the terminator, so a size of 4 holds three characters.
        if (n + 1 >= size)
            return false;
        out[n++] = c;
        out[n] = 0;
        return true;
    };
    for (const char* p = base; *p; p++)
        if (!put(*p))
            return -1;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char* p = name; *p; p++) {
        unsigned char c = (unsigned char)*p;
        // The slash stays plain to keep the path's parts apart. A space, 0x20, becomes %20.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("-._~/", c);
        if (plain) {
            if (!put(char(c)))
                return -1;
        } else if (!put('%') || !put(kHex[c >> 4]) || !put(kHex[c & 15])) {
            return -1;
        }
    }
    return int(n);
}
