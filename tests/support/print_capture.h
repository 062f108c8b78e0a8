#pragma once
#include "core/console.h"
#include "core/msg.h"

#include <string>
#include <vector>

// Console output of a stretch of code, through the console's own capture buffer.
struct ConsoleCapture {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16);
    SizeBuffer sb{};
    void Start()
    {
        sb = SizeBuffer{1, 0, bytes.data(), (int32_t)bytes.size(), 0};
        con_printCapture = &sb;
    }
    std::string Stop()
    {
        con_printCapture = nullptr;
        return Text();
    }
    std::string Text() const { return sb.curSize ? std::string((const char*)bytes.data()) : std::string(); }
};

// Collects everything Con_Printf prints while it lives.
class PrintCapture {
public:
    PrintCapture()
    {
        previous_ = con_printCapture;
        capture_.Start();
    }
    ~PrintCapture() { con_printCapture = previous_; }
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;
    std::string Text() const { return capture_.Text(); }

private:
    ConsoleCapture capture_;
    SizeBuffer* previous_;
};
