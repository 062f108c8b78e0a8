// The parent-process console link: a shared-memory descriptor and two event descriptors
// that the parent leaves open for us, served by one thread of our own. An event is an
// eventfd (a pipe works as well): signalled by writing to it, reset by reading it.
#pragma once
#include <cstddef>

// Serves one request in the mapped shared memory (all of it, size bytes, at least 4).
using PlatConLinkServe = void (*)(unsigned char* buffer, size_t size);

enum class PlatConLinkStart {
    Started,
    BadHandles,   // a descriptor is not open, or the memory one is not a shareable file
    NoDoneEvent,
    NoThread,     // also when a link runs already
};

// Checks the descriptors, creates the done event and starts the thread: it waits for the
// request event or the done event; on a request it maps the memory, calls serve, unmaps
// and signals the answer event. A mapping that fails ends the thread with
// "Invalid hfileBuffer" on standard error.
PlatConLinkStart Plat_ConLinkStart(int memoryFd, int requestFd, int answerFd, PlatConLinkServe serve);
// Signals the done event and waits for the thread to end; nothing when none runs.
void Plat_ConLinkStop();
bool Plat_ConLinkRunning();

// ---- the parent's side (tests) ----
// A shared-memory descriptor of the given size, inheritable; -1 on failure.
int Plat_SharedMemoryCreate(size_t size);
// An auto-reset event descriptor, inheritable; -1 on failure.
int Plat_EventCreate();
bool Plat_EventSignal(int fd);
// Waits up to the given time for the event and resets it; false on time-out.
bool Plat_EventWait(int fd, int milliseconds);
void Plat_EventClose(int fd);
