// VCR: with -record every result of the network interface is written to "drevo.vcr";
// with -playback a driver answers the interface from that file instead.
//
// A record is a 16-byte head (host time float64, op int32, connection tag int32; all
// little-endian), then what the op adds: connect, when the tag is non-zero, the address
// text (NET_NAMELEN bytes); get message the int32 result and, when positive, the int32
// length and the bytes; send and can send the int32 result.
#pragma once

inline constexpr int VCR_OP_CONNECT = 1;
inline constexpr int VCR_OP_GETMESSAGE = 2;
inline constexpr int VCR_OP_SENDMESSAGE = 3;
inline constexpr int VCR_OP_CANSENDMESSAGE = 4;

// The playback driver's start-up: stands in as net driver 0's Init under -playback,
// installs the playback operations in driver 0 and reads the first record's head.
int VCR_Init();
// Reads the next record's head; the end of the file ends the process.
void VCR_ReadNext();
