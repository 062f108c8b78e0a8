// The console script that records the bench demo "bench" through the start map: a look up
// the skylight, blaster fire in the hall, the door, the corridor lamps, the drop into the
// lower room and a fight with its crawler. With a fixed frame time the same script makes
// the same 21 seconds of game each time.
#pragma once
#include <string>

inline std::string BenchDemoScript()
{
    auto waits = [](int frames) {
        std::string s;
        for (int i = 0; i < frames; i++)
            s += "wait\n";
        return s;
    };
    std::string s = "host_framerate 0.05\ncl_forwardspeed 320\nrecord bench start\n" + waits(10);
    s += "+lookup\n" + waits(12) + "-lookup\n" + waits(20);
    s += "+attack\n" + waits(12) + "-attack\ncenterview\n";
    s += "+forward\n" + waits(40) + "+attack\n" + waits(20) + "-attack\n" + waits(50) + "-forward\n";
    s += "+attack\n" + waits(60) + "-attack\n";
    s += "+left\n" + waits(20) + "-left\n+attack\n" + waits(40) + "-attack\n";
    s += "+right\n" + waits(40) + "-right\n+forward\n" + waits(15) + "-forward\n+attack\n" + waits(40) + "-attack\n";
    s += waits(50) + "stop\n";
    return s;
}

// Frames the script records: every wait is one host frame of 0.05 seconds.
inline int BenchDemoFrames()
{
    std::string s = BenchDemoScript();
    int n = 0;
    for (size_t at = s.find("wait\n"); at != std::string::npos; at = s.find("wait\n", at + 5))
        n++;
    return n;
}
