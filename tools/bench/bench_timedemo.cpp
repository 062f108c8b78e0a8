// ks-bench-timedemo: frames per second of kestrane-gl (on the system GL, Mesa headless),
// kestrane-d3d8 and kestrane-d3d7 (on the engine's own rasteriser) and kestrane-soft (the 8-bit renderer, at
// 640x480 and at 320x200) playing the same demo through the start map, and each one's ratio
// to kestrane-gl at 640x480: the median of interleaved rounds. The demo is recorded first by
// kestrane-gl from a fixed script. Run by hand on an optimised build:
//   ks-bench-timedemo [pairs] (KS_BIN_DIR names the folder of the programs, default build/bin)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/bench/bench_demo.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program headless on the game folder base/zu1 with a script; returns its console log.
std::string Run(const fs::path& bin, const std::string& program, const fs::path& base, const std::string& size,
                const std::string& script)
{
    fs::path game = base / "zu1";
    std::ofstream(game / "bench.cfg") << script << "cl_confirmquit 0\nquit\n";
    fs::remove(game / "dvconsole.log");
    std::string w = size.substr(0, size.find('x')), h = size.substr(size.find('x') + 1);
    std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy '" + (bin / program).string() +
                          "' -noassocdem -noiplog -nolan -basedir '" + base.string() + "' -condebug -window -width " + w +
                          " -height " + h + " +exec bench.cfg > '" + (base / "out.txt").string() + "' 2>&1";
    if (std::system(command.c_str()) != 0)
        fprintf(stderr, "%s ended with an error; see %s\n", program.c_str(), (base / "out.txt").c_str());
    return ReadText(game / "dvconsole.log");
}

// The frames and rate of the time demo's report; 0 fps when it did not finish.
double TimedemoFps(const std::string& log, int* frames)
{
    std::smatch m;
    static const std::regex report(R"((\d+) frames +(\d+\.\d+) seconds +(\d+\.\d+) fps)");
    if (!std::regex_search(log, m, report))
        return 0;
    *frames = std::stoi(m[1]);
    return std::stod(m[3]);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const char* binEnv = getenv("KS_BIN_DIR");
    fs::path bin = fs::absolute(binEnv ? binEnv : "build/bin");
    fs::path base = fs::temp_directory_path() / ("ks-bench-timedemo-" + std::to_string(std::random_device{}()));
    fs::create_directories(base / "zu1");
    for (const char* pack : {"pak0.pak", "pak1.pak"}) {
        std::error_code ec;
        fs::create_symlink(bin / "zu1" / pack, base / "zu1" / pack, ec);
    }

    std::string recordLog = Run(bin, "kestrane-gl", base, "320x240", BenchDemoScript());
    if (recordLog.find("Completed demo") == std::string::npos) {
        fprintf(stderr, "recording the demo failed:\n%s\n", recordLog.c_str());
        return 1;
    }
    printf("demo: %d frames of 0.05 s through the start map, 640x480, %d interleaved pairs\n", BenchDemoFrames(),
           pairs);

    // One console wait per demo frame, and a few for the report.
    std::string play = "timedemo bench\n";
    for (int i = 0; i < BenchDemoFrames() + 60; i++)
        play += "wait\n";
    // The software build picks its size by mode: the configurable window entry unstretched at
    // 640x480 (the fixed 640x480 entry draws 320x240 and doubles it), and the 320x200
    // full-screen mode.
    struct Peer {
        const char* label;
        const char* program;
        std::string script;
        std::vector<double> fps, ratio;
    };
    std::vector<Peer> peers = {
        {"kestrane-d3d8", "kestrane-d3d8", play, {}, {}},
        {"kestrane-d3d7", "kestrane-d3d7", play, {}, {}},
        {"kestrane-soft 640x480", "kestrane-soft",
         "vid_stretch_by_2 0\nvid_config_x 640\nvid_config_y 480\nvid_mode 2\nwait\nwait\n" + play, {}, {}},
        {"kestrane-soft 320x200", "kestrane-soft", "vid_mode 3\nwait\nwait\n" + play, {}, {}},
    };
    std::vector<double> gl;
    for (int i = 0; i < pairs; i++) {
        int frames = 0;
        double a = TimedemoFps(Run(bin, "kestrane-gl", base, "640x480", play), &frames);
        printf("round %d: kestrane-gl %.1f fps (%d frames)", i + 1, a, frames);
        if (a <= 0) {
            fprintf(stderr, "\nthe kestrane-gl time demo did not finish; logs in %s\n", base.c_str());
            return 1;
        }
        gl.push_back(a);
        for (Peer& p : peers) {
            double b = TimedemoFps(Run(bin, p.program, base, "640x480", p.script), &frames);
            printf(", %s %.1f fps (%d frames)", p.label, b, frames);
            if (b <= 0) {
                fprintf(stderr, "\nthe %s time demo did not finish; logs in %s\n", p.label, base.c_str());
                return 1;
            }
            p.fps.push_back(b);
            p.ratio.push_back(b / a);
        }
        printf("\n");
    }
    printf("median: kestrane-gl %.1f fps", Median(gl));
    for (const Peer& p : peers)
        printf("; %s %.1f fps, %.3f of kestrane-gl", p.label, Median(p.fps), Median(p.ratio));
    printf("\n");
    fs::remove_all(base);
    return 0;
}
