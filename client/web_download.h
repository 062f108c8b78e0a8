// The map download: one file fetched over HTTP into a file of the game directory.
#pragma once
#include <cstddef>

// Fetches address into file: 1 success, 0 failure (the messages are printed). The file is
// appended to block by block; with resume 0 an old one is deleted first, with resume 1 the
// transfer continues after its current length. progress (may be null) gets the completed
// fraction, 0 while the size is unknown, and returns non-zero to abort.
int Web_Download(const char* address, const char* referrer, const char* file, int resume, int totalTimeout,
                 int connectTimeout, int (*progress)(double fraction));

// Whether a model name from a server may be fetched: a plain file name right inside
// "maps/", so that the name cannot choose where the download is written.
bool Web_MapNameAllowed(const char* name);

// base followed by name, the name's bytes other than letters, digits, "-._~" and "/"
// percent-encoded so that it stays a path on the configured server. Length, or -1 when
// the address does not fit.
int Web_FormatAddress(char* out, size_t size, const char* base, const char* name);
