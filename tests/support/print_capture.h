#pragma once
#include "core/console.h"
#include "core/msg.h"

#include <string>
#include <vector>

// Collects everything Con_Printf prints while it lives.
class PrintCapture {
public:
    explicit PrintCapture(int size = 1 << 16) : storage_(size)
    {
        buf_.data = storage_.data();
        buf_.maxSize = size;
        buf_.allowOverflow = 1;
        previous_ = con_printCapture;
        con_printCapture = &buf_;
    }
    ~PrintCapture() { con_printCapture = previous_; }
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    std::string Text() const
    {
        return buf_.curSize ? std::string((const char*)buf_.data) : std::string();
    }

private:
    std::vector<uint8_t> storage_;
    SizeBuffer buf_{};
    SizeBuffer* previous_;
};
