/* Preloaded into a program that loads the plug-in (the LV2 build step): a generation server that
 * holds every request, and a check that no request thread of the plug-in outlives the program.
 *
 * KORVALO_STALL chooses the server on 127.0.0.1:8888, the plug-in's fixed address:
 *   "accepts"        connections go to a listener of this library's own that never answers: the
 *                    system accepts them and the request waits for an answer;
 *   "never-accepts"  they go to a listener whose queue is kept full: the connection attempt waits;
 *   anything else    they go where they were going (usually nowhere: refused at once).
 * Other connections are left alone.
 *
 * The build step writes "ui.ttl" after it has deleted the editor it made for it, and before it
 * deletes the plug-in: the first write to that file waits (up to 30 s) until the plug-in has
 * attempted a connection to its server, and with a stalled server a second more, so the plug-in
 * goes while its request has been waiting for a while.
 *
 * At exit, after every exit handler of the program and its libraries, a thread named "Korvalo
 * request" still there ends the process with status 3. With KORVALO_STALL_LOG set, one line per
 * run is appended to that file: "attempts N", the connections attempted to the server. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define SERVER_PORT 8888
#define WAIT_MS 30000
#define HOLD_MS 1000

static int listener = -1, filler = -1;
static int stallPort; /* 0: connections are not redirected */
static atomic_int attempts;
static atomic_int waited;

static int (*realConnect) (int, const struct sockaddr*, socklen_t);
static ssize_t (*realWrite) (int, const void*, size_t);

static void findRealCalls (void)
{
    if (realConnect == NULL)
        realConnect = (int (*) (int, const struct sockaddr*, socklen_t)) dlsym (RTLD_NEXT, "connect");
    if (realWrite == NULL)
        realWrite = (ssize_t (*) (int, const void*, size_t)) dlsym (RTLD_NEXT, "write");
}

static struct sockaddr_in loopback (int port)
{
    struct sockaddr_in addr;
    memset (&addr, 0, sizeof (addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    addr.sin_port = htons ((unsigned short) port);
    return addr;
}

__attribute__ ((constructor)) static void start (void)
{
    findRealCalls();
    const char* mode = getenv ("KORVALO_STALL");
    const int neverAccepts = mode != NULL && strcmp (mode, "never-accepts") == 0;

    if (mode == NULL || (! neverAccepts && strcmp (mode, "accepts") != 0))
        return;

    struct sockaddr_in addr = loopback (0);
    socklen_t len = sizeof (addr);
    listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (listener < 0 || bind (listener, (struct sockaddr*) &addr, sizeof (addr)) != 0
        || listen (listener, neverAccepts ? 0 : 16) != 0
        || getsockname (listener, (struct sockaddr*) &addr, &len) != 0)
    {
        fprintf (stderr, "stalled_generation_server: no listener: %s\n", strerror (errno));
        _exit (4);
    }

    const int port = ntohs (addr.sin_port);

    /* A queue of one, filled by a connection of our own: the system answers no other. */
    if (neverAccepts)
    {
        struct pollfd queued = { listener, POLLIN, 0 };
        addr = loopback (port);
        filler = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (filler < 0 || realConnect (filler, (struct sockaddr*) &addr, sizeof (addr)) != 0 || poll (&queued, 1, 10000) != 1)
        {
            fprintf (stderr, "stalled_generation_server: the queue was not filled\n");
            _exit (4);
        }
    }

    stallPort = port;
}

int connect (int fd, const struct sockaddr* addr, socklen_t len)
{
    findRealCalls();

    if (addr != NULL && addr->sa_family == AF_INET && len >= (socklen_t) sizeof (struct sockaddr_in))
    {
        struct sockaddr_in to;
        memcpy (&to, addr, sizeof (to));

        if (to.sin_addr.s_addr == htonl (INADDR_LOOPBACK) && to.sin_port == htons (SERVER_PORT))
        {
            if (stallPort != 0)
                to.sin_port = htons ((unsigned short) stallPort);

            const int result = realConnect (fd, (struct sockaddr*) &to, sizeof (to));
            const int error = errno;
            atomic_fetch_add (&attempts, 1);
            errno = error;
            return result;
        }
    }

    return realConnect (fd, addr, len);
}

static int isUiDescription (int fd)
{
    char link[64], path[4096];
    snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink (link, path, sizeof (path) - 1);

    if (n < 7)
        return 0;

    path[n] = '\0';
    return strcmp (path + n - 7, "/ui.ttl") == 0;
}

ssize_t write (int fd, const void* data, size_t size)
{
    findRealCalls();

    if (atomic_load (&waited) == 0 && isUiDescription (fd))
    {
        atomic_store (&waited, 1);

        const struct timespec step = { 0, 1000000 };
        for (int ms = 0; ms < WAIT_MS && atomic_load (&attempts) == 0; ++ms)
            nanosleep (&step, NULL);

        const struct timespec held = { HOLD_MS / 1000, (HOLD_MS % 1000) * 1000000L };
        if (stallPort != 0 && atomic_load (&attempts) != 0)
            nanosleep (&held, NULL);
    }

    return realWrite (fd, data, size);
}

static int requestThreadsLeft (void)
{
    DIR* tasks = opendir ("/proc/self/task");
    int count = 0;

    if (tasks == NULL)
        return 0;

    for (struct dirent* task; (task = readdir (tasks)) != NULL;)
    {
        if (task->d_name[0] == '.')
            continue;

        char path[300], name[64] = { 0 };
        snprintf (path, sizeof (path), "/proc/self/task/%s/comm", task->d_name);
        const int fd = open (path, O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            continue;

        const ssize_t n = read (fd, name, sizeof (name) - 1);
        close (fd);

        if (n > 0 && strncmp (name, "Korvalo request", 15) == 0)
            ++count;
    }

    closedir (tasks);
    return count;
}

__attribute__ ((destructor)) static void finish (void)
{
    const char* log = getenv ("KORVALO_STALL_LOG");

    if (log != NULL)
    {
        FILE* out = fopen (log, "a");

        if (out != NULL)
        {
            fprintf (out, "attempts %d\n", atomic_load (&attempts));
            fclose (out);
        }
    }

    const int left = requestThreadsLeft();

    if (left != 0)
    {
        fprintf (stderr, "stalled_generation_server: %d request thread(s) still running at exit\n", left);
        _exit (3);
    }
}
