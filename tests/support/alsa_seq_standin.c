/* A stand-in for the ALSA sequencer, preloaded into a host where the machine has none (no
 * /dev/snd), for the calls a host makes to start its MIDI engine and run. The clients the host
 * opens, their ports and queues exist in this process only; there is no other client. Nothing
 * is routed: events sent are accepted and dropped, no event ever arrives. A started queue's
 * clock runs in real time at its tempo, pulses per quarter and skew. Written from the
 * sequencer's public header and its documented behaviour. With KORVALO_SEQ_LOG set to a file
 * name, the calls that open, name, create, subscribe, control and send are written there. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Limits per client: port numbers 0 to 63 and queue ids 0 to 7, each equal to its slot index. */
#define MAX_PORTS 64
#define MAX_QUEUES 8
/* Client ids run from FIRST_CLIENT to FIRST_CLIENT + MAX_CLIENTS - 1, which is 128 to 191. */
#define FIRST_CLIENT 128
#define MAX_CLIENTS 64

/* Defines the opaque type that the ALSA header only declares. Callers size it with the *_sizeof
   function and reach its fields only through the accessors below. */
struct _snd_seq_port_info {
    int client, port;
    char name[64];
    unsigned int caps, type;
    int timestamping, timestampReal, timestampQueue;
};

struct port {
    int used;
    snd_seq_port_info_t info;  /* its client and port as the port's own */
};

/* A queue's clock is a tick count anchored at a monotonic time. tempo is microseconds per quarter
   note, and skew / skewBase scales the rate. */
struct queue {
    int used, running;
    unsigned int tempo, ppq, skew, skewBase;
    double tick;          /* ticks at `since` */
    double since;         /* seconds, monotonic */
};

/* One open client. lock guards name, ports and queues; the table entry in clients is guarded
   separately by clientsLock. */
struct _snd_seq {
    pthread_mutex_t lock;
    int client;
    int streams, mode;
    int pipe[2];          /* poll descriptors: never readable, as no event ever arrives */
    char name[64];
    struct port ports[MAX_PORTS];
    struct queue queues[MAX_QUEUES];
};

/* Plain records behind the remaining opaque ALSA types; only the fields the accessors read or
   write are kept. */
struct _snd_seq_client_info { int client; char name[64]; };
struct _snd_seq_port_subscribe { snd_seq_addr_t sender, dest; };
struct _snd_seq_query_subscribe { snd_seq_addr_t root; int type, index; snd_seq_addr_t addr; };
struct _snd_seq_queue_status { int queue, running; snd_seq_tick_time_t tick; };
struct _snd_seq_queue_tempo { unsigned int tempo, ppq, skew, skewBase; };
struct _snd_seq_queue_timer { int type; };
struct _snd_seq_remove_events {
    unsigned int condition;
    int queue, channel, tag;
    snd_seq_timestamp_t time;
};

/* Reads the variable on every call, so logging can be switched on while the process runs. Each
   call appends one line, and logLock keeps lines from different threads apart. If the file cannot
   be opened, the line is dropped without any error. */
static void logCall(const char *format, ...)
{
    static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
    const char *path = getenv("KORVALO_SEQ_LOG");
    FILE *f;
    va_list args;
    if (path == NULL || *path == '\0')
        return;
    pthread_mutex_lock(&logLock);
    f = fopen(path, "a");
    if (f != NULL) {
        va_start(args, format);
        vfprintf(f, format, args);
        va_end(args);
        fputc('\n', f);
        fclose(f);
    }
    pthread_mutex_unlock(&logLock);
}

/* Seconds on the monotonic clock, so changes to the wall clock do not move a queue. */
static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

/* snprintf truncates to size - 1 characters and always terminates; a NULL source becomes an empty
   name. */
static void copyName(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%s", from != NULL ? from : "");
}

/* The queue's tick now; the lock is held. */
static double tickNow(const struct queue *q)
{
    /* A stopped queue, or one with tempo or skewBase of zero, keeps its anchored tick, which also
       avoids dividing by zero. */
    double perSecond;
    if (!q->running || q->tempo == 0 || q->skewBase == 0)
        return q->tick;
    /* Example with the defaults: 1e6 / 500000 = 2 quarters per second, times 96 ppq, times a skew
       of 1, gives 192 ticks per second. */
    perSecond = 1e6 / q->tempo * q->ppq * ((double) q->skew / q->skewBase);
    return q->tick + (now() - q->since) * perSecond;
}

/* Re-anchors the clock before its rate or position changes; the lock is held. */
static void anchor(struct queue *q)
{
    /* Folds the ticks elapsed at the old rate into tick and restarts the clock from now, so a
       later change only affects time after this point. */
    q->tick = tickNow(q);
    q->since = now();
}

/* NULL for an id outside 0 to 7 or for a slot that is not in use. */
static struct queue *findQueue(snd_seq_t *seq, int q)
{
    return q >= 0 && q < MAX_QUEUES && seq->queues[q].used ? &seq->queues[q] : NULL;
}

/* ---- clients ---- */

/* The open clients, by id less FIRST_CLIENT. Taken before a client's own lock. */
static pthread_mutex_t clientsLock = PTHREAD_MUTEX_INITIALIZER;
/* Slot k holds client id FIRST_CLIENT + k, or NULL when free. */
static snd_seq_t *clients[MAX_CLIENTS];

/* The caller holds clientsLock. Ids outside 128 to 191 give NULL. */
static snd_seq_t *findClient(int client)
{
    return client >= FIRST_CLIENT && client < FIRST_CLIENT + MAX_CLIENTS ? clients[client - FIRST_CLIENT] : NULL;
}

/* Creates a client with a pipe that nothing ever writes to, then takes the lowest free slot in the
   client table. With all 64 slots taken, it logs client 0 (calloc zeroed it), frees everything and
   returns -EBUSY. */
int snd_seq_open(snd_seq_t **handle, const char *name, int streams, int mode)
{
    snd_seq_t *seq;
    int slot;
    if (handle == NULL)
        return -EINVAL;
    seq = calloc(1, sizeof *seq);
    if (seq == NULL)
        return -ENOMEM;
    /* A failure returns the negated errno, which is the error style used by every call here. */
    if (pipe2(seq->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        int error = errno;
        free(seq);
        return -error;
    }
    pthread_mutex_init(&seq->lock, NULL);
    seq->streams = streams;
    seq->mode = mode;
    pthread_mutex_lock(&clientsLock);
    for (slot = 0; slot < MAX_CLIENTS && clients[slot] != NULL; ++slot) {}
    if (slot < MAX_CLIENTS) {
        clients[slot] = seq;
        seq->client = FIRST_CLIENT + slot;
    }
    pthread_mutex_unlock(&clientsLock);
    logCall("open %s streams %d mode %d -> client %d", name ? name : "(null)", streams, mode, seq->client);
    if (slot == MAX_CLIENTS) {
        close(seq->pipe[0]);
        close(seq->pipe[1]);
        free(seq);
        return -EBUSY;
    }
    /* For example, the first client opened gets "Client-128" until snd_seq_set_client_name renames
       it. */
    snprintf(seq->name, sizeof seq->name, "Client-%d", seq->client);
    *handle = seq;
    return 0;
}

/* The client is removed from the table first, so lookups under clientsLock stop finding it before
   its lock and memory are released. */
int snd_seq_close(snd_seq_t *seq)
{
    if (seq == NULL)
        return -EINVAL;
    logCall("close client %d", seq->client);
    pthread_mutex_lock(&clientsLock);
    clients[seq->client - FIRST_CLIENT] = NULL;
    pthread_mutex_unlock(&clientsLock);
    close(seq->pipe[0]);
    close(seq->pipe[1]);
    pthread_mutex_destroy(&seq->lock);
    free(seq);
    return 0;
}

int snd_seq_client_id(snd_seq_t *seq)
{
    return seq != NULL ? seq->client : -EINVAL;
}

int snd_seq_set_client_name(snd_seq_t *seq, const char *name)
{
    if (seq == NULL || name == NULL)
        return -EINVAL;
    logCall("set_client_name %d %s", seq->client, name);
    pthread_mutex_lock(&seq->lock);
    copyName(seq->name, sizeof seq->name, name);
    pthread_mutex_unlock(&seq->lock);
    return 0;
}

/* Always one descriptor per client, whatever events are asked for. */
int snd_seq_poll_descriptors_count(snd_seq_t *seq, short events)
{
    (void) events;
    return seq != NULL ? 1 : 0;
}

/* Hands out the pipe's read end; since nothing is written to it, a poll on it never reports input. */
int snd_seq_poll_descriptors(snd_seq_t *seq, struct pollfd *pfds, unsigned int space, short events)
{
    if (seq == NULL || pfds == NULL || space < 1)
        return 0;
    pfds[0].fd = seq->pipe[0];
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}

size_t snd_seq_client_info_sizeof(void) { return sizeof(snd_seq_client_info_t); }
int snd_seq_client_info_get_client(const snd_seq_client_info_t *info) { return info->client; }
const char *snd_seq_client_info_get_name(snd_seq_client_info_t *info) { return info->name; }
void snd_seq_client_info_set_client(snd_seq_client_info_t *info, int client) { info->client = client; }

/* Takes clientsLock, then the other client's lock, in the order the table requires. Any client
   opened in this process can be found, including the caller itself; other ids give -ENOENT. */
int snd_seq_get_any_client_info(snd_seq_t *seq, int client, snd_seq_client_info_t *info)
{
    snd_seq_t *other;
    int result = -ENOENT;
    if (seq == NULL || info == NULL)
        return -EINVAL;
    pthread_mutex_lock(&clientsLock);
    if ((other = findClient(client)) != NULL) {
        pthread_mutex_lock(&other->lock);
        info->client = client;
        copyName(info->name, sizeof info->name, other->name);
        pthread_mutex_unlock(&other->lock);
        result = 0;
    }
    pthread_mutex_unlock(&clientsLock);
    return result;
}

/* The clients after info->client: only those opened here. */
int snd_seq_query_next_client(snd_seq_t *seq, snd_seq_client_info_t *info)
{
    int client;
    if (seq == NULL || info == NULL)
        return -EINVAL;
    /* A starting id below 128, such as -1, begins at 128; otherwise the search starts just after
       the given client, so after 130 it tries 131. On success info is overwritten with the client
       found. The system client is never listed. */
    for (client = info->client < FIRST_CLIENT ? FIRST_CLIENT : info->client + 1;
         client < FIRST_CLIENT + MAX_CLIENTS; ++client)
        if (snd_seq_get_any_client_info(seq, client, info) == 0)
            return 0;
    return -ENOENT;
}

/* ---- ports ---- */

size_t snd_seq_port_info_sizeof(void) { return sizeof(snd_seq_port_info_t); }
/* Accessors for the caller's own record only; the setters change nothing in a client until
   snd_seq_set_port_info copies the record in. */
unsigned int snd_seq_port_info_get_capability(const snd_seq_port_info_t *info) { return info->caps; }
const char *snd_seq_port_info_get_name(const snd_seq_port_info_t *info) { return info->name; }
int snd_seq_port_info_get_port(const snd_seq_port_info_t *info) { return info->port; }
void snd_seq_port_info_set_client(snd_seq_port_info_t *info, int client) { info->client = client; }
void snd_seq_port_info_set_port(snd_seq_port_info_t *info, int port) { info->port = port; }
void snd_seq_port_info_set_timestamp_queue(snd_seq_port_info_t *info, int queue) { info->timestampQueue = queue; }
void snd_seq_port_info_set_timestamp_real(snd_seq_port_info_t *info, int realtime) { info->timestampReal = realtime; }
void snd_seq_port_info_set_timestamping(snd_seq_port_info_t *info, int enable) { info->timestamping = enable; }

/* Takes the lowest free slot and uses its index as the port number, or returns -ENOMEM when all 64
   are used. memset clears the timestamp fields of any earlier port in that slot. */
int snd_seq_create_simple_port(snd_seq_t *seq, const char *name, unsigned int caps, unsigned int type)
{
    int p, found = -ENOMEM;
    if (seq == NULL)
        return -EINVAL;
    pthread_mutex_lock(&seq->lock);
    for (p = 0; p < MAX_PORTS; ++p) {
        if (!seq->ports[p].used) {
            struct port *n = &seq->ports[p];
            memset(n, 0, sizeof *n);
            n->used = 1;
            n->info.client = seq->client;
            n->info.port = p;
            copyName(n->info.name, sizeof n->info.name, name);
            n->info.caps = caps;
            n->info.type = type;
            found = p;
            break;
        }
    }
    pthread_mutex_unlock(&seq->lock);
    logCall("create_simple_port %d %s caps %#x type %#x -> %d", seq->client, name ? name : "(null)", caps, type, found);
    return found;
}

/* Only clears the used flag, so the next create can hand out the same port number again. */
int snd_seq_delete_simple_port(snd_seq_t *seq, int port)
{
    int result = -ENOENT;
    if (seq == NULL)
        return -EINVAL;
    pthread_mutex_lock(&seq->lock);
    if (port >= 0 && port < MAX_PORTS && seq->ports[port].used) {
        seq->ports[port].used = 0;
        result = 0;
    }
    pthread_mutex_unlock(&seq->lock);
    logCall("delete_simple_port %d:%d -> %d", seq->client, port, result);
    return result;
}

/* Copies the whole stored record, name included, under clientsLock and then the owner's lock. */
int snd_seq_get_any_port_info(snd_seq_t *seq, int client, int port, snd_seq_port_info_t *info)
{
    snd_seq_t *other;
    int result = -ENOENT;
    if (seq == NULL || info == NULL)
        return -EINVAL;
    pthread_mutex_lock(&clientsLock);
    if ((other = findClient(client)) != NULL && port >= 0 && port < MAX_PORTS) {
        pthread_mutex_lock(&other->lock);
        if (other->ports[port].used) {
            *info = other->ports[port].info;
            result = 0;
        }
        pthread_mutex_unlock(&other->lock);
    }
    pthread_mutex_unlock(&clientsLock);
    return result;
}

int snd_seq_get_port_info(snd_seq_t *seq, int port, snd_seq_port_info_t *info)
{
    return seq != NULL ? snd_seq_get_any_port_info(seq, seq->client, port, info) : -EINVAL;
}

/* Copies the caller's record over the stored one but keeps the slot's client and port. The name is
   terminated again because the caller's bytes may not be terminated. */
int snd_seq_set_port_info(snd_seq_t *seq, int port, snd_seq_port_info_t *info)
{
    int result = -ENOENT;
    if (seq == NULL || info == NULL)
        return -EINVAL;
    pthread_mutex_lock(&seq->lock);
    if (port >= 0 && port < MAX_PORTS && seq->ports[port].used) {
        snd_seq_port_info_t *kept = &seq->ports[port].info;
        const int client = kept->client;
        *kept = *info;
        kept->name[sizeof kept->name - 1] = '\0';
        kept->client = client;
        kept->port = port;
        result = 0;
    }
    pthread_mutex_unlock(&seq->lock);
    logCall("set_port_info %d:%d -> %d", seq->client, port, result);
    return result;
}

/* The ports of info->client after info->port. */
int snd_seq_query_next_port(snd_seq_t *seq, snd_seq_port_info_t *info)
{
    int p;
    if (seq == NULL || info == NULL)
        return -EINVAL;
    /* A negative port starts at 0. Each hit copies a record whose client matches info->client, so
       the later calls keep asking about the same client. */
    for (p = info->port < 0 ? 0 : info->port + 1; p < MAX_PORTS; ++p)
        if (snd_seq_get_any_port_info(seq, info->client, p, info) == 0)
            return 0;
    return -ENOENT;
}

/* ---- subscriptions: accepted between ports that exist, though nothing is routed ---- */

size_t snd_seq_port_subscribe_sizeof(void) { return sizeof(snd_seq_port_subscribe_t); }
void snd_seq_port_subscribe_set_dest(snd_seq_port_subscribe_t *info, const snd_seq_addr_t *addr) { info->dest = *addr; }
void snd_seq_port_subscribe_set_sender(snd_seq_port_subscribe_t *info, const snd_seq_addr_t *addr) { info->sender = *addr; }

/* The system client's timer and announce ports, or a port of a client opened here. */
static int portExists(snd_seq_t *seq, const snd_seq_addr_t *addr)
{
    snd_seq_port_info_t info;
    if (addr->client == SND_SEQ_CLIENT_SYSTEM)
        return addr->port == SND_SEQ_PORT_SYSTEM_TIMER || addr->port == SND_SEQ_PORT_SYSTEM_ANNOUNCE;
    return snd_seq_get_any_port_info(seq, addr->client, addr->port, &info) == 0;
}

/* Nothing is stored: the result depends only on whether both ends exist, so unsubscribing a pair
   that was never subscribed also returns 0. */
static int subscription(const char *what, snd_seq_t *seq, snd_seq_port_subscribe_t *sub)
{
    int result;
    if (seq == NULL || sub == NULL)
        return -EINVAL;
    result = portExists(seq, &sub->sender) && portExists(seq, &sub->dest) ? 0 : -ENOENT;
    logCall("%s %d:%d -> %d:%d: %d", what, sub->sender.client, sub->sender.port,
            sub->dest.client, sub->dest.port, result);
    return result;
}

int snd_seq_subscribe_port(snd_seq_t *seq, snd_seq_port_subscribe_t *sub)
{
    return subscription("subscribe", seq, sub);
}

int snd_seq_unsubscribe_port(snd_seq_t *seq, snd_seq_port_subscribe_t *sub)
{
    return subscription("unsubscribe", seq, sub);
}

size_t snd_seq_query_subscribe_sizeof(void) { return sizeof(snd_seq_query_subscribe_t); }
const snd_seq_addr_t *snd_seq_query_subscribe_get_addr(const snd_seq_query_subscribe_t *info) { return &info->addr; }
int snd_seq_query_subscribe_get_index(const snd_seq_query_subscribe_t *info) { return info->index; }
void snd_seq_query_subscribe_set_index(snd_seq_query_subscribe_t *info, int index) { info->index = index; }
void snd_seq_query_subscribe_set_root(snd_seq_query_subscribe_t *info, const snd_seq_addr_t *addr) { info->root = *addr; }
void snd_seq_query_subscribe_set_type(snd_seq_query_subscribe_t *info, snd_seq_query_subs_type_t type) { info->type = (int) type; }

/* No subscribers are ever reported. */
int snd_seq_query_port_subscribers(snd_seq_t *seq, snd_seq_query_subscribe_t *subs)
{
    (void) seq;
    (void) subs;
    return -ENOENT;
}

/* ---- queues ---- */

int snd_seq_alloc_queue(snd_seq_t *seq)
{
    int q, found = -ENOMEM;
    if (seq == NULL)
        return -EINVAL;
    pthread_mutex_lock(&seq->lock);
    for (q = 0; q < MAX_QUEUES; ++q) {
        if (!seq->queues[q].used) {
            struct queue *n = &seq->queues[q];
            memset(n, 0, sizeof *n);
            n->used = 1;
            n->tempo = 500000;
            n->ppq = 96;
            n->skew = n->skewBase = 0x10000;
            found = q;
            break;
        }
    }
    pthread_mutex_unlock(&seq->lock);
    logCall("alloc_queue -> %d", found);
    return found;
}

/* Logs before the NULL check, so even a call with a NULL client leaves a line. An unknown queue
   gives -EINVAL. */
int snd_seq_free_queue(snd_seq_t *seq, int q)
{
    struct queue *queue;
    int result = -EINVAL;
    logCall("free_queue %d", q);
    if (seq == NULL)
        return -EINVAL;
    pthread_mutex_lock(&seq->lock);
    if ((queue = findQueue(seq, q)) != NULL) {
        queue->used = 0;
        result = 0;
    }
    pthread_mutex_unlock(&seq->lock);
    return result;
}

size_t snd_seq_queue_tempo_sizeof(void) { return sizeof(snd_seq_queue_tempo_t); }
unsigned int snd_seq_queue_tempo_get_skew(const snd_seq_queue_tempo_t *info) { return info->skew; }
unsigned int snd_seq_queue_tempo_get_skew_base(const snd_seq_queue_tempo_t *info) { return info->skewBase; }
void snd_seq_queue_tempo_set_ppq(snd_seq_queue_tempo_t *info, int ppq) { info->ppq = (unsigned int) ppq; }
void snd_seq_queue_tempo_set_skew(snd_seq_queue_tempo_t *info, unsigned int skew) { info->skew = skew; }
void snd_seq_queue_tempo_set_tempo(snd_seq_queue_tempo_t *info, unsigned int tempo) { info->tempo = tempo; }

int snd_seq_get_queue_tempo(snd_seq_t *seq, int q, snd_seq_queue_tempo_t *tempo)
{
    struct queue *queue;
    int result = -EINVAL;
    if (seq == NULL || tempo == NULL)
        return -EINVAL;
    pthread_mutex_lock(&seq->lock);
    if ((queue = findQueue(seq, q)) != NULL) {
        tempo->tempo = queue->tempo;
        tempo->ppq = queue->ppq;
        tempo->skew = queue->skew;
        tempo->skewBase = queue->skewBase;
        result = 0;
    }
    pthread_mutex_unlock(&seq->lock);
    logCall("get_queue_tempo %d -> %d", q, result);
    return result;
}

/* Anchors first, so ticks already counted stay at the old rate. For example, after 1 s at 192
   ticks/s, a tempo of 250000 continues from tick 192 at 384 ticks/s. A field of zero leaves the
   current value unchanged. */
int snd_seq_set_queue_tempo(snd_seq_t *seq, int q, snd_seq_queue_tempo_t *tempo)
{
    struct queue *queue;
    int result = -EINVAL;
    if (seq == NULL || tempo == NULL)
        return -EINVAL;
    logCall("set_queue_tempo %d tempo %u ppq %u skew %u/%u", q, tempo->tempo, tempo->ppq, tempo->skew, tempo->skewBase);
    pthread_mutex_lock(&seq->lock);
    if ((queue = findQueue(seq, q)) != NULL) {
        anchor(queue);
        if (tempo->tempo != 0)
            queue->tempo = tempo->tempo;
        if (tempo->ppq != 0)
            queue->ppq = tempo->ppq;
        if (tempo->skew != 0)
            queue->skew = tempo->skew;
        if (tempo->skewBase != 0)
            queue->skewBase = tempo->skewBase;
        result = 0;
    }
    pthread_mutex_unlock(&seq->lock);
    return result;
}

size_t snd_seq_queue_timer_sizeof(void) { return sizeof(snd_seq_queue_timer_t); }
/* The timer id is ignored. */
void snd_seq_queue_timer_set_id(snd_seq_queue_timer_t *info, const snd_timer_id_t *id) { (void) info; (void) id; }
void snd_seq_queue_timer_set_type(snd_seq_queue_timer_t *info, snd_seq_queue_timer_type_t type) { info->type = (int) type; }

/* Accepts any timer for any queue id, including ones never allocated. */
int snd_seq_set_queue_timer(snd_seq_t *seq, int q, snd_seq_queue_timer_t *timer)
{
    logCall("set_queue_timer %d type %d", q, timer ? timer->type : -1);
    if (seq == NULL)
        return -EINVAL;
    return 0;
}

size_t snd_seq_queue_status_sizeof(void) { return sizeof(snd_seq_queue_status_t); }
snd_seq_tick_time_t snd_seq_queue_status_get_tick_time(const snd_seq_queue_status_t *info) { return info->tick; }

int snd_seq_get_queue_status(snd_seq_t *seq, int q, snd_seq_queue_status_t *status)
{
    struct queue *queue;
    int result = -EINVAL;
    if (seq == NULL || status == NULL)
        return -EINVAL;
    pthread_mutex_lock(&seq->lock);
    if ((queue = findQueue(seq, q)) != NULL) {
        status->queue = q;
        status->running = queue->running;
        /* The fractional tick is truncated to snd_seq_tick_time_t. */
        status->tick = (snd_seq_tick_time_t) tickNow(queue);
        result = 0;
    }
    pthread_mutex_unlock(&seq->lock);
    return result;
}

/* Start, stop, continue and tick positions; the rest is accepted as is. */
int snd_seq_control_queue(snd_seq_t *seq, int q, int type, int value, snd_seq_event_t *ev)
{
    struct queue *queue;
    int result = -EINVAL;
    (void) ev;
    logCall("control_queue %d type %d value %d", q, type, value);
    if (seq == NULL)
        return -EINVAL;
    pthread_mutex_lock(&seq->lock);
    if ((queue = findQueue(seq, q)) != NULL) {
        /* Anchoring before the switch means STOP freezes the tick at the moment of the call,
           CONTINUE resumes from it, and START resets it to 0. SETPOS_TICK moves the position
           without changing whether the clock runs. A TEMPO value of 0 or less is ignored. */
        anchor(queue);
        switch (type) {
        case SND_SEQ_EVENT_START:
            queue->tick = 0;
            queue->running = 1;
            break;
        case SND_SEQ_EVENT_CONTINUE:
            queue->running = 1;
            break;
        case SND_SEQ_EVENT_STOP:
            queue->running = 0;
            break;
        case SND_SEQ_EVENT_SETPOS_TICK:
            queue->tick = (unsigned int) value;
            break;
        case SND_SEQ_EVENT_TEMPO:
            if (value > 0)
                queue->tempo = (unsigned int) value;
            break;
        default:
            break;
        }
        result = 0;
    }
    pthread_mutex_unlock(&seq->lock);
    return result;
}

/* ---- events: accepted and dropped, none arrive ---- */

int snd_seq_event_output(snd_seq_t *seq, snd_seq_event_t *ev)
{
    /* Every event is dropped. NULL fields are logged as -1. */
    logCall("event_output type %d to %d:%d", ev ? ev->type : -1, ev ? ev->dest.client : -1, ev ? ev->dest.port : -1);
    return seq != NULL && ev != NULL ? 0 : -EINVAL;
}

int snd_seq_event_output_direct(snd_seq_t *seq, snd_seq_event_t *ev)
{
    logCall("event_output_direct type %d to %d:%d", ev ? ev->type : -1, ev ? ev->dest.client : -1, ev ? ev->dest.port : -1);
    /* Reports the size of one event, as a count of bytes written. */
    return seq != NULL && ev != NULL ? (int) sizeof *ev : -EINVAL;
}

/* Nothing is ever buffered, so draining and dropping always succeed and no input is ever pending. */
int snd_seq_drain_output(snd_seq_t *seq) { return seq != NULL ? 0 : -EINVAL; }
int snd_seq_drop_output(snd_seq_t *seq) { return seq != NULL ? 0 : -EINVAL; }
int snd_seq_drop_input(snd_seq_t *seq) { return seq != NULL ? 0 : -EINVAL; }
int snd_seq_event_input_pending(snd_seq_t *seq, int fetch) { (void) seq; (void) fetch; return 0; }
int snd_seq_free_event(snd_seq_event_t *ev) { (void) ev; return 0; }

/* Behaves like an empty non-blocking input: no event, and -EAGAIN on every call. */
int snd_seq_event_input(snd_seq_t *seq, snd_seq_event_t **ev)
{
    if (ev != NULL)
        *ev = NULL;
    return seq != NULL ? -EAGAIN : -EINVAL;
}

/* These setters only fill the caller's record, which snd_seq_remove_events does not read. */
size_t snd_seq_remove_events_sizeof(void) { return sizeof(snd_seq_remove_events_t); }
void snd_seq_remove_events_set_channel(snd_seq_remove_events_t *info, int channel) { info->channel = channel; }
void snd_seq_remove_events_set_condition(snd_seq_remove_events_t *info, unsigned int flags) { info->condition = flags; }
void snd_seq_remove_events_set_queue(snd_seq_remove_events_t *info, int queue) { info->queue = queue; }
void snd_seq_remove_events_set_tag(snd_seq_remove_events_t *info, int tag) { info->tag = tag; }
void snd_seq_remove_events_set_time(snd_seq_remove_events_t *info, const snd_seq_timestamp_t *time) { info->time = *time; }

int snd_seq_remove_events(snd_seq_t *seq, snd_seq_remove_events_t *info)
{
    (void) info;
    /* Nothing is ever queued, so there is nothing to remove. */
    return seq != NULL ? 0 : -EINVAL;
}
