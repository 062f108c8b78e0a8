// The map download against a small HTTP server on 127.0.0.1 that the test runs itself:
// transfers, HTTP errors, redirects, cut and stalled transfers, resuming, aborting, and the
// whole path from a server information naming a missing map.
#include "client/web_download.h"
#include "tests/client/test_cl_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace cltest;

namespace {

// Repeats the 23 letters A to W, so byte i depends only on i % 23: byte 1234 is 'P', as 1234 % 23
// is 15. A piece lost, doubled or misplaced by a distance that is no multiple of 23 therefore
// makes a comparison with the original fail.
std::string Body(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = char('A' + i % 23);
    return s;
}

const std::string kMap = Body(300000);

// send may take only part of the data, so the loop goes on from what was accepted. MSG_NOSIGNAL
// turns a client that has already hung up, as after an abort, into an error return; otherwise
// SIGPIPE would end the whole test process.
void SendAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// Each header line in extra must bring its own \r\n, because the blank line that ends the headers
// follows it directly.
std::string Response(const std::string& status, const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// One connection at a time, one request per connection; what it answers depends on the path.
class HttpServer {
public:
    HttpServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in a is still zero here, so the system picks a free one and getsockname below
        // reads back which.
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 8);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last: the thread uses the listener, the mutex and the request list, which all
        // exist by now. Clients can connect even before it runs, since the listening socket queues
        // them.
        thread_ = std::thread([this] { Run(); });
    }
    // Run and the stall loop look at stop_ between short waits, so the join ends soon. The
    // listener is closed only after it, so that the thread never polls a closed descriptor.
    ~HttpServer()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Returns a copy made under the lock, as the server thread may append while a test is reading.
    std::vector<std::string> Requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // Waits 20 ms at a time instead of blocking in accept, so that stop_ is noticed when
            // no client comes.
            if (poll(&p, 1, 20) <= 0)
                continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            Serve(fd, ReadRequest(fd));
            close(fd);
        }
    }
    // Reads up to the blank line that ends the headers; no body is expected. A client silent for
    // two seconds or gone ends the reading, and what came so far is still recorded. Recording
    // happens before Serve answers, so a test that has its answer also finds the request in
    // Requests().
    std::string ReadRequest(int fd)
    {
        std::string r;
        char buf[1024];
        while (r.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            r.append(buf, size_t(n));
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
        return r;
    }
    void Serve(int fd, const std::string& request)
    {
        // Skips "GET " and takes everything up to the next space: in "GET /maps/ok.bsp HTTP/1.1"
        // that space is at 16, which gives the 12 characters "/maps/ok.bsp".
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        if (path == "/maps/ok.bsp")
            SendAll(fd, Response("200 OK", kMap));
        else if (path == "/maps/moved.bsp")
            SendAll(fd, Response("302 Found", "", "Location: /maps/ok.bsp\r\n"));
        else if (path == "/maps/loop.bsp")
            SendAll(fd, Response("302 Found", "", "Location: /maps/loop.bsp\r\n"));
        else if (path == "/maps/local.bsp")
            SendAll(fd, Response("302 Found", "", "Location: file:///etc/hostname\r\n"));
        else if (path == "/maps/cut.bsp")
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + kMap.substr(0, 5000));
        else if (path == "/maps/stall.bsp") {
            // Sends nothing for up to 150 times 20 ms, three seconds, then lets Run close the
            // connection. Checking stop_ keeps the destructor from waiting that long.
            for (int i = 0; i < 150 && !stop_; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (path == "/maps/resume.bsp") {
            size_t at = request.find("Range: bytes=");
            // The header text before the number is 13 characters long, and stoul stops at the
            // dash: "Range: bytes=1234-" gives 1234. Without the header the whole map is sent with
            // status 200.
            size_t from = at == std::string::npos ? 0 : std::stoul(request.substr(at + 13));
            std::string rest = kMap.substr(from);
            // The last position is inclusive: from 1234 the header reads "bytes
            // 1234-299999/300000" and the body holds 298766 bytes.
            std::string range = "Content-Range: bytes " + std::to_string(from) + "-" +
                                std::to_string(kMap.size() - 1) + "/" + std::to_string(kMap.size()) + "\r\n";
            SendAll(fd, from ? Response("206 Partial Content", rest, range) : Response("200 OK", kMap));
        } else
            SendAll(fd, Response("404 Not Found", "no such map"));
    }

    int listener_;
    int port_;
    // Atomic because the test's thread sets it while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A file that is missing or cannot be opened reads as an empty string, so comparing it with the
// map fails.
std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct WebDownload : ::testing::Test {
    HttpServer server;
    std::filesystem::path dir;
    // Static because Progress is passed as a plain function and has no fixture to reach; SetUp
    // therefore has to clear both for each test.
    static inline std::vector<double> fractions;
    static inline int abortAfter;  // calls before the progress function aborts; -1 never

    // Counts the current call too: with abortAfter 0 the first call makes the size 1 and already
    // returns nonzero, which asks for the abort.
    static int Progress(double fraction)
    {
        fractions.push_back(fraction);
        return abortAfter >= 0 && int(fractions.size()) > abortAfter;
    }

    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the X's in place with the name it created.
        char pattern[] = "/tmp/ks_webdl_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fractions.clear();
        abortAfter = -1;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    int Fetch(const std::string& path, const std::filesystem::path& file, int resume = 0, int total = 10)
    {
        return Web_Download((server.Base() + path).c_str(), nullptr, file.c_str(), resume, total, 5, Progress);
    }
};

TEST_F(WebDownload, FileArrivesWholeWithProgressAndTheEngineName)
{
    auto file = dir / "ok.tmp";
    // The temporary stream is closed at the end of this statement, so the old text is on disk
    // before the download starts.
    std::ofstream(file) << "stale";  // replaced, not appended to
    PrintCapture out;
    ASSERT_EQ(Fetch("maps/ok.bsp", file), 1) << out.Text();
    EXPECT_TRUE(ReadFile(file) == kMap);
    EXPECT_EQ(out.Text(), "Downloading " + file.string() + " from " + server.Base() + "maps/ok.bsp\n");
    ASSERT_FALSE(fractions.empty());
    for (double f : fractions)
        EXPECT_TRUE(f >= 0 && f <= 1) << f;
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_NE(server.Requests().at(0).find("User-Agent: Kestrane\r\n"), std::string::npos);
}

TEST_F(WebDownload, RedirectsAreFollowedTwiceAtMost)
{
    PrintCapture out;
    EXPECT_EQ(Fetch("maps/moved.bsp", dir / "moved.tmp"), 1);
    EXPECT_TRUE(ReadFile(dir / "moved.tmp") == kMap);
    EXPECT_EQ(Fetch("maps/loop.bsp", dir / "loop.tmp"), 0);
    // The moved map takes two requests, itself and its target. The loop takes three, the first and
    // two followed redirects, before it fails.
    EXPECT_EQ(server.Requests().size(), 2u + 3u);
}

TEST_F(WebDownload, FailuresAreReportedAndReturnZero)
{
    // Binding a socket reserves a free port and closing it leaves nobody listening there, so a
    // connection to it is refused.
    int closedPort;
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        closedPort = ntohs(a.sin_port);
        close(s);
    }
    struct Case {
        std::string address;
        const char* why;
    } cases[] = {
        {server.Base() + "maps/missing.bsp", "HTTP error"},
        {server.Base() + "maps/cut.bsp", "cut short"},
        {server.Base() + "maps/local.bsp", "redirect off the web"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/maps/ok.bsp", "refused"},
        {"file:///etc/hostname", "not a web address"},
    };
    for (const Case& c : cases) {
        auto file = dir / "x.tmp";
        PrintCapture out;
        EXPECT_EQ(Web_Download(c.address.c_str(), nullptr, file.c_str(), 0, 10, 5, Progress), 0) << c.why;
        EXPECT_NE(out.Text().find("Failed to download " + file.string() + " from " + c.address + "\nError: "),
                  std::string::npos)
            << c.why << ": " << out.Text();
        // The cases share one file name, so whatever one leaves is removed before the next.
        std::filesystem::remove(file);
    }
    // A body that cannot be stored fails the download instead of passing for a map.
    PrintCapture out;
    // The server answers this request in full; only the missing parent folder makes it fail.
    auto unwritable = dir / "no/such/folder.tmp";
    EXPECT_EQ(Web_Download((server.Base() + "maps/ok.bsp").c_str(), nullptr, unwritable.c_str(), 0, 10, 5, nullptr), 0);
    EXPECT_NE(out.Text().find("Failed to download"), std::string::npos);
    EXPECT_EQ(Web_Download(nullptr, nullptr, (dir / "x.tmp").c_str(), 0, 10, 5, nullptr), 0);
}

TEST_F(WebDownload, StalledTransferTimesOut)
{
    PrintCapture out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch("maps/stall.bsp", dir / "stall.tmp", 0, 1), 0);
    // The server itself would hang up after three seconds, so returning sooner shows that the
    // client's own limit of 1 ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(out.Text().find("Error: "), std::string::npos);
}

TEST_F(WebDownload, ProgressFunctionAborts)
{
    abortAfter = 0;
    PrintCapture out;
    EXPECT_EQ(Fetch("maps/ok.bsp", dir / "abort.tmp"), 0);
    // Exactly one call: after the function asks to stop, it is not called again.
    EXPECT_EQ(fractions.size(), 1u);
    EXPECT_NE(out.Text().find("Failed to download"), std::string::npos);
}

// The file's length decides where the request starts, and the server sends only the rest. The
// result equals the map only if that rest is appended to the 1234 bytes already there.
TEST_F(WebDownload, ResumeContinuesAfterWhatIsThere)
{
    auto file = dir / "resume.tmp";
    std::ofstream(file, std::ios::binary) << kMap.substr(0, 1234);
    PrintCapture out;
    ASSERT_EQ(Fetch("maps/resume.bsp", file, 1), 1) << out.Text();
    EXPECT_TRUE(ReadFile(file) == kMap);
    EXPECT_NE(server.Requests().at(0).find("Range: bytes=1234-"), std::string::npos);
}

TEST(WebDownloadNames, OnlyPlainFilesInsideMapsAreFetched)
{
    for (const char* name : {"maps/fresh.bsp", "maps/e1m1 (v2).bsp"})
        EXPECT_TRUE(Web_MapNameAllowed(name)) << name;
    // Refused are other folders, subfolders, backslashes, colons, control characters, a leading
    // dot and an empty file name. Two dots are refused even inside a name, and the folder's case
    // matters.
    for (const char* name : {"", "maps/", "progs/player.mdl", "maps/../config.cfg", "maps/sub/x.bsp", "maps/..",
                             "maps/.hidden", "maps/a..b.bsp", "/maps/x.bsp", "maps\\x.bsp", "maps/x\\y.bsp",
                             "maps/c:x.bsp", "maps/x\n.bsp", "../maps/x.bsp", "MAPS/x.bsp"})
        EXPECT_FALSE(Web_MapNameAllowed(name)) << name;
}

TEST(WebDownloadNames, NameStaysAPathOnTheConfiguredServer)
{
    // Base and name are joined as they are, with no slash added, as the second case shows.
    // Characters with a meaning in an address are escaped: ? and # would start a query or
    // fragment, and % becomes %25 so that it stays literal.
    struct Case {
        const char* base;
        const char* name;
        const char* address;
    } cases[] = {
        {"http://maps.test/", "maps/fresh.bsp", "http://maps.test/maps/fresh.bsp"},
        {"http://maps.test", "maps/x@evil.test/y", "http://maps.testmaps/x%40evil.test/y"},
        {"http://maps.test/", "maps/a b?c#d%e.bsp", "http://maps.test/maps/a%20b%3Fc%23d%25e.bsp"},
    };
    for (const Case& c : cases) {
        char out[256];
        EXPECT_EQ(Web_FormatAddress(out, sizeof out, c.base, c.name), int(strlen(c.address)));
        EXPECT_STREQ(out, c.address);
    }
    // The base's 17 characters and "maps/" already exceed the buffer. The result is then -1, but
    // the text must still be terminated within it.
    char small[20];
    EXPECT_EQ(Web_FormatAddress(small, sizeof small, "http://maps.test/", "maps/%%%%"), -1);
    EXPECT_LT(strlen(small), sizeof small);
}

// ---- from the server information ----

struct MapDownload : ClientTest {
    HttpServer server;
    ScratchGameDir gameDir;
    // Must stay below gameDir, since members are initialized in the order of declaration.
    std::filesystem::path dir = gameDir.dir;

    void SetUp() override
    {
        ClientTest::SetUp();
        EnableWebDownload(server.Base().c_str(), "127.0.0.1");
        Connect();
    }
    void TearDown() override
    {
        // The variable outlives the fixture, while the server it points to does not.
        Cvar_Set("cl_web_download_url", "");
        ClientTest::TearDown();
    }
    // The download runs inside Parse, so the file and the printed text can be checked as soon as
    // this returns.
    std::string Missing(const char* name)
    {
        PrintCapture out;
        Parse(ServerInfo(1, {"maps/start.bsp", name}));
        return out.Text();
    }
};

TEST_F(MapDownload, MissingMapIsFetchedIntoMaps)
{
    std::string text = Missing("maps/ok.bsp");
    EXPECT_NE(text.find("Web download successful: "), std::string::npos) << text;
    EXPECT_TRUE(ReadFile(dir / "maps/ok.bsp") == kMap);
    EXPECT_FALSE(std::filesystem::exists(dir / "maps/ok.bsp.tmp"));
}

TEST_F(MapDownload, FailedOrCutDownloadLeavesNoMapBehind)
{
    for (const char* name : {"maps/missing.bsp", "maps/cut.bsp"}) {
        std::string text = Missing(name);
        EXPECT_NE(text.find("failed\n"), std::string::npos) << text;
    }
    // The folder has to exist, or is_empty would throw; being empty, it holds neither the 404
    // text, nor the 5000 bytes of the cut map, nor a temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "maps"));
}

TEST_F(MapDownload, NamesThatWouldLeaveMapsAreNeverRequested)
{
    for (const char* name : {"progs/ok.bsp", "maps/sub/ok.bsp", "maps/../ok.bsp"}) {
        std::string text = Missing(name);
        EXPECT_NE(text.find(std::string("Model ") + name + " not found\n"), std::string::npos) << text;
    }
    EXPECT_TRUE(server.Requests().empty());
    // Stricter than the check after a failed download: not even the maps folder may have been
    // created.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace
