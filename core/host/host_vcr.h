#pragma once
#include <cstdint>
#include <vector>
#include "core/sys.h"

// Open while recording or playing back; the VCR network driver reads and writes it.
extern SysFileHandle vcrFile;

std::vector<uint8_t> Host_BuildVCRHeader(int argc, char** argv);
