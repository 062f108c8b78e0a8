// The console link over inherited descriptors: memfd (or any shared file) for the request
// buffer, eventfds (or pipes) for the two events, std::thread for the server side.
#include "platform/conlink.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::thread* linkThread;  // never a static object: exit() must not meet a joinable thread
int doneFd = -1;

bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Our own children (the shell opener) have no business with the parent's handles.
void KeepToOurselves(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Reads what is pending; an eventfd resets to zero, a pipe gives up its bytes.
// False when the other end is gone.
bool ResetEvent(int fd)
{
    unsigned char buf[64];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

bool SignalEvent(int fd)
{
    uint64_t one = 1;
    for (;;) {
        ssize_t n = write(fd, &one, sizeof one);
        if (n == (ssize_t)sizeof one)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

void ServeRequests(int memoryFd, int requestFd, int answerFd, int done, PlatConLinkServe serve)
{
    for (;;) {
        pollfd p[2] = {{requestFd, POLLIN, 0}, {done, POLLIN, 0}};
        int n = poll(p, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            return;  // hung up or invalid: no request can come any more
        if (!ResetEvent(requestFd))
            return;

        struct stat st {};
        void* mapping = MAP_FAILED;
        size_t size = 0;
        if (fstat(memoryFd, &st) == 0 && st.st_size >= 4) {
            size = (size_t)st.st_size;
            mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memoryFd, 0);
        }
        if (mapping == MAP_FAILED) {
            // The console belongs to the main thread; this goes straight to stderr.
            fputs("Invalid hfileBuffer\n", stderr);
            return;
        }
        serve(static_cast<unsigned char*>(mapping), size);
        munmap(mapping, size);
        SignalEvent(answerFd);
    }
}

}  // namespace

PlatConLinkStart Plat_ConLinkStart(int memoryFd, int requestFd, int answerFd, PlatConLinkServe serve)
{
    if (linkThread)
        return PlatConLinkStart::NoThread;
    struct stat st {};
    if (!serve || !IsOpen(requestFd) || !IsOpen(answerFd) || !IsOpen(memoryFd) || fstat(memoryFd, &st) != 0 ||
        !S_ISREG(st.st_mode))
        return PlatConLinkStart::BadHandles;

    doneFd = eventfd(0, EFD_CLOEXEC);
    if (doneFd == -1)
        return PlatConLinkStart::NoDoneEvent;
    for (int fd : {memoryFd, requestFd, answerFd})
        KeepToOurselves(fd);
    try {
        linkThread = new std::thread(ServeRequests, memoryFd, requestFd, answerFd, doneFd, serve);
    } catch (const std::system_error&) {
        close(doneFd);
        doneFd = -1;
        return PlatConLinkStart::NoThread;
    }
    return PlatConLinkStart::Started;
}

void Plat_ConLinkStop()
{
    if (!linkThread)
        return;
    SignalEvent(doneFd);
    linkThread->join();
    delete linkThread;
    linkThread = nullptr;
    close(doneFd);
    doneFd = -1;
}

bool Plat_ConLinkRunning() { return linkThread != nullptr; }

int Plat_SharedMemoryCreate(size_t size)
{
    int fd = memfd_create("conlink", 0);
    if (fd == -1)
        return -1;
    if (ftruncate(fd, (off_t)size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int Plat_EventCreate() { return eventfd(0, 0); }

bool Plat_EventSignal(int fd) { return SignalEvent(fd); }

bool Plat_EventWait(int fd, int milliseconds)
{
    pollfd p{fd, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, milliseconds);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || !(p.revents & POLLIN))
        return false;
    return ResetEvent(fd);
}

void Plat_EventClose(int fd)
{
    if (fd >= 0)
        close(fd);
}
