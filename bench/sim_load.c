/* Load and abuse for darv-sim: many WebSocket clients at once from one
 * process, over raw non-blocking sockets and one epoll loop, so that the
 * client side costs little next to the simulator it measures.
 *
 *   sim_load oneshot PORT N              N clients at once, each: connect,
 *                                        greeting, status.get, reply, close
 *   sim_load listen PORT N SECONDS [PID] N clients that stay and read the
 *                                        events (answering pings), then
 *                                        one status.get client after
 *                                        another for SECONDS; with PID the
 *                                        simulator's CPU time in that window
 *   sim_load abuse PORT CASE SECONDS     one misbehaving client for SECONDS
 *                                        while status.get clients keep
 *                                        coming; CASE is one of
 *     replies   messages.get with limit 1000, sent without end, never read
 *     pings     a ping flood, the pongs never read
 *     bigframe  a frame header announcing 2 GiB, then its bytes
 *     inbox     inbox.store with 1 MB bodies, one after another
 *     cap       2000 listening clients at once (more than the default cap);
 *               instead of status clients, the time the clients closed
 *               (1008 or 1013) waited for their close is measured
 *   sim_load many PORT CASE N SECONDS    N misbehaving clients of CASE
 *                                        (replies or pings) at once, with
 *                                        status.get clients coming all along;
 *                                        how many of the N were dropped
 *                                        (the status.get clients from a
 *                                        process of their own).
 *                                        CASE idle: N clients that read
 *                                        the events and answer pings, and
 *                                        do nothing else
 *   sim_load slowloris PORT N SECONDS    N connections that send their
 *                                        handshake a byte every 500 ms and
 *                                        never end it, each opened again at
 *                                        once when the server drops it, with
 *                                        status.get clients coming all along
 *   sim_load mute PORT N SECONDS         N connections that open TCP and
 *                                        send nothing, then one status.get
 *                                        client: how long it waits for its
 *                                        reply (SECONDS at most), and how
 *                                        many of the N the server dropped
 *   sim_load trickle PORT SECONDS GAP    one client that sends a frame
 *                                        header and then one byte of its
 *                                        payload every GAP seconds, and
 *                                        answers no ping: when the server
 *                                        closed it (SECONDS at most)
 *
 * Each prints one line of key=value results. Latencies run from the start
 * of the TCP connect to the reply. A client gives up after 10 s, as
 * darv-tool does. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum Kind { ONESHOT, LISTENER, PROBE, ABUSER, INBOX, MUTE, TRICKLE, SLOW };
enum State { CONNECTING, HANDSHAKE, UPGRADED, DONE };

typedef struct Conn {
    int fd;
    enum Kind kind;
    enum State state;
    int greeted;   /* greeting frames seen */
    int ok;        /* got its reply (one-shot, probe) */
    int closeCode; /* the server's close frame, 0 for none */
    unsigned char *buf;
    size_t have, cap;
    double t0, t1;
    size_t off; /* where a misbehaving client is in its endless output */
} Conn;

static int ep;
static struct sockaddr_in addr;
static const char *abuseCase = "";
static long long abuserBytes = 0;
static int inboxOk = 0, inboxRefused = 0, inboxSent = 0;
/* SIGTERM ends the run early, with the results so far. */
static volatile sig_atomic_t stopping = 0;
/* Called on every turn of the loops, when set (the slowloris's trickle). */
static void (*tick)(void);

static void onTerm(int sig)
{
    (void)sig;
    stopping = 1;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void raiseFileLimit(void)
{
    struct rlimit l;
    if (getrlimit(RLIMIT_NOFILE, &l) == 0) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
}

static void watch(Conn *c, unsigned events)
{
    struct epoll_event ev = {.events = events, .data.ptr = c};
    if (epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev) != 0)
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
}

static Conn *openConn(enum Kind kind)
{
    Conn *c = calloc(1, sizeof *c);
    c->kind = kind;
    c->t0 = now();
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (c->fd < 0) {
        c->state = DONE;
        return c;
    }
    if (kind == ABUSER) {
        int small = 4096; /* a client that reads nothing holds little */
        setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    int one = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(c->fd, (struct sockaddr *)&addr, sizeof addr) != 0 && errno != EINPROGRESS) {
        close(c->fd);
        c->state = DONE;
        return c;
    }
    watch(c, EPOLLOUT);
    return c;
}

static void finish(Conn *c)
{
    if (c->state == DONE)
        return;
    c->state = DONE;
    c->t1 = now();
    close(c->fd);
    free(c->buf);
    c->buf = NULL;
}

/* A masked frame (zero key) written at once; small frames always fit. */
static void sendFrame(Conn *c, int op, const void *payload, size_t len)
{
    unsigned char h[14];
    size_t n = 0;
    h[n++] = 0x80 | op;
    if (len < 126) {
        h[n++] = 0x80 | len;
    } else if (len < 65536) {
        h[n++] = 0x80 | 126;
        h[n++] = len >> 8;
        h[n++] = len & 0xff;
    } else {
        h[n++] = 0x80 | 127;
        for (int i = 7; i >= 0; --i)
            h[n++] = (len >> (8 * i)) & 0xff;
    }
    memset(h + n, 0, 4);
    n += 4;
    unsigned char *all = malloc(n + len);
    memcpy(all, h, n);
    memcpy(all + n, payload, len);
    size_t off = 0;
    while (off < n + len) {
        ssize_t w = send(c->fd, all + off, n + len - off, MSG_NOSIGNAL);
        if (w <= 0)
            break;
        off += (size_t)w;
    }
    free(all);
}

static const char kStatus[] = "{\"type\":\"cmd\",\"id\":\"b1\",\"cmd\":\"status.get\"}";

static void sendInboxStore(Conn *c)
{
    static char *req;
    static size_t len;
    if (!req) {
        const size_t body = 1000000;
        req = malloc(body + 200);
        len = (size_t)sprintf(req, "{\"type\":\"cmd\",\"id\":\"i1\",\"cmd\":\"inbox.store\","
                                   "\"data\":{\"to\":\"W4ABC\",\"body\":\"");
        memset(req + len, 'B', body);
        len += body;
        len += (size_t)sprintf(req + len, "\"}}");
    }
    /* 1 MB does not fit in the socket at once: wait for it to go out. */
    size_t off = 0;
    unsigned char h[14] = {0x81, 0x80 | 127};
    for (int i = 0; i < 8; ++i)
        h[2 + i] = ((uint64_t)len >> (8 * (7 - i))) & 0xff;
    memset(h + 10, 0, 4);
    while (off < 14) {
        ssize_t w = send(c->fd, h + off, 14 - off, MSG_NOSIGNAL);
        if (w < 0 && errno != EAGAIN)
            return;
        if (w > 0)
            off += (size_t)w;
    }
    off = 0;
    while (off < len) {
        ssize_t w = send(c->fd, req + off, len - off, MSG_NOSIGNAL);
        if (w < 0 && errno != EAGAIN)
            return;
        if (w > 0)
            off += (size_t)w;
    }
    ++inboxSent;
}

static void greeted(Conn *c)
{
    if (c->kind == ONESHOT || c->kind == PROBE)
        sendFrame(c, 1, kStatus, sizeof kStatus - 1);
    else if (c->kind == INBOX)
        sendInboxStore(c);
}

static void onText(Conn *c, const unsigned char *p, uint64_t len)
{
    if (c->greeted < 2) {
        if (++c->greeted == 2)
            greeted(c);
        return;
    }
    if (!memmem(p, len, "\"type\":\"reply\"", 14))
        return;
    if (c->kind == ONESHOT || c->kind == PROBE) {
        c->ok = 1;
        finish(c);
    } else if (c->kind == INBOX) {
        if (memmem(p, len, "\"ok\":true", 9))
            ++inboxOk;
        else
            ++inboxRefused;
        sendInboxStore(c);
    }
}

/* Handles what has been read: the handshake response, then frames. */
static void consume(Conn *c)
{
    size_t at = 0;
    if (c->state == HANDSHAKE) {
        unsigned char *end = memmem(c->buf, c->have, "\r\n\r\n", 4);
        if (!end)
            return;
        if (c->have < 12 || memcmp(c->buf, "HTTP/1.1 101", 12) != 0) {
            finish(c);
            return;
        }
        at = (size_t)(end - c->buf) + 4;
        c->state = UPGRADED;
        if (c->kind == ABUSER) {
            /* From here on it only writes. */
            c->have = 0;
            watch(c, EPOLLOUT);
            return;
        }
    }
    while (c->state != DONE && c->have - at >= 2) {
        const unsigned char *b = c->buf + at;
        uint64_t len = b[1] & 0x7f;
        size_t head = 2;
        if (len == 126) {
            if (c->have - at < 4)
                break;
            len = (uint64_t)b[2] << 8 | b[3];
            head = 4;
        } else if (len == 127) {
            if (c->have - at < 10)
                break;
            len = 0;
            for (int i = 0; i < 8; ++i)
                len = len << 8 | b[2 + i];
            head = 10;
        }
        if (c->have - at - head < len)
            break;
        const int op = b[0] & 0x0f;
        const unsigned char *p = b + head;
        at += head + (size_t)len;
        if (op == 9) {
            if (c->kind != TRICKLE)
                sendFrame(c, 10, p, (size_t)len);
        } else if (op == 8) {
            c->closeCode = len >= 2 ? (p[0] << 8 | p[1]) : -1;
            finish(c);
        } else if (op == 1) {
            onText(c, p, len);
        }
    }
    if (c->state != DONE && at > 0) {
        memmove(c->buf, c->buf + at, c->have - at);
        c->have -= at;
    }
}

static void readable(Conn *c)
{
    for (;;) {
        if (c->have == c->cap) {
            c->cap = c->cap ? c->cap * 2 : 16384;
            c->buf = realloc(c->buf, c->cap);
        }
        ssize_t n = recv(c->fd, c->buf + c->have, c->cap - c->have, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            finish(c);
            return;
        }
        if (n < 0)
            return;
        c->have += (size_t)n;
        consume(c);
        if (c->state == DONE)
            return;
    }
}

static const char kHandshake[] =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

/* The misbehaving client's endless output. */
static void abuse(Conn *c)
{
    static unsigned char *chunk;
    static size_t chunkLen;
    if (!chunk) {
        chunk = malloc(1 << 20);
        size_t n = 0;
        if (!strcmp(abuseCase, "replies")) {
            static const char req[] =
                "{\"type\":\"cmd\",\"id\":\"a\",\"cmd\":\"messages.get\",\"data\":{\"limit\":1000}}";
            while (n + sizeof req + 6 < 1 << 20) {
                chunk[n++] = 0x81;
                chunk[n++] = 0x80 | (sizeof req - 1);
                memset(chunk + n, 0, 4);
                n += 4;
                memcpy(chunk + n, req, sizeof req - 1);
                n += sizeof req - 1;
            }
        } else if (!strcmp(abuseCase, "pings")) {
            while (n + 131 < 1 << 20) {
                chunk[n++] = 0x89;
                chunk[n++] = 0x80 | 125;
                memset(chunk + n, 0, 4);
                n += 4;
                memset(chunk + n, 'p', 125);
                n += 125;
            }
        } else { /* bigframe: the header once, then its payload */
            n = 1 << 20;
            memset(chunk, 'x', n);
            unsigned char h[14] = {0x81, 0x80 | 127, 0,    0, 0, 0, 0x7f,
                                   0xff, 0xff,       0xfe, 0, 0, 0, 0};
            send(c->fd, h, sizeof h, MSG_NOSIGNAL);
            abuserBytes += sizeof h;
        }
        chunkLen = n;
    }
    for (;;) {
        ssize_t w = send(c->fd, chunk + c->off, chunkLen - c->off, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                finish(c);
            return;
        }
        abuserBytes += w;
        c->off = (c->off + (size_t)w) % chunkLen;
    }
}

static void event(Conn *c, unsigned events)
{
    if (c->state == DONE)
        return;
    if (c->state == CONNECTING) {
        int err = 0;
        socklen_t l = sizeof err;
        getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &l);
        if (err || (events & (EPOLLERR | EPOLLHUP))) {
            finish(c);
            return;
        }
        c->state = HANDSHAKE;
        if (c->kind != MUTE && c->kind != SLOW)
            send(c->fd, kHandshake, sizeof kHandshake - 1, MSG_NOSIGNAL);
        watch(c, EPOLLIN);
        return;
    }
    if (c->kind == ABUSER && c->state != HANDSHAKE) {
        if (events & (EPOLLERR | EPOLLHUP))
            finish(c);
        else
            abuse(c);
        return;
    }
    readable(c);
}

/* Runs the loop until `until` (ms on the now() clock) or until done() holds. */
static void run(double until, int (*done)(void))
{
    struct epoll_event evs[256];
    while (now() < until && !stopping && !(done && done())) {
        if (tick)
            tick();
        int n = epoll_wait(ep, evs, 256, 20);
        for (int i = 0; i < n; ++i)
            event(evs[i].data.ptr, evs[i].events);
    }
}

/* ---- results ---------------------------------------------------------- */

static int cmpDouble(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double pct(double *v, int n, double p)
{
    if (n == 0)
        return 0;
    qsort(v, (size_t)n, sizeof *v, cmpDouble);
    int i = (int)(p * (n - 1) + 0.5);
    return v[i];
}

static Conn **all;
static int count;

static int allUpgraded(void)
{
    for (int i = 0; i < count; ++i)
        if (all[i]->state == CONNECTING || all[i]->state == HANDSHAKE)
            return 0;
    return 1;
}

static int firstDone(void)
{
    return all[0]->state == DONE;
}

static int allDone(void)
{
    for (int i = 0; i < count; ++i)
        if (all[i]->state != DONE && now() - all[i]->t0 < 10000)
            return 0;
    return 1;
}

static int allOpen(void)
{
    for (int i = 0; i < count; ++i)
        if (all[i]->state != DONE && all[i]->greeted < 2)
            return 0;
    return 1;
}

static long long cpuTicks(const char *pid)
{
    char path[64], line[2048];
    snprintf(path, sizeof path, "/proc/%s/stat", pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    long long ut = -1, st = 0;
    if (fgets(line, sizeof line, f)) {
        const char *p = strrchr(line, ')');
        /* fields after the name: state is field 3; utime 14, stime 15 */
        if (!p
            || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &ut, &st)
                   != 2)
            ut = st = -1;
    }
    fclose(f);
    return ut < 0 ? -1 : ut + st;
}

/* The slowloris: each connection sends the next byte of an endless request
 * head every 500 ms; one the server dropped is opened again at once. */
static int reopened = 0;

static void trickleHeads(void)
{
    static const char line[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    static const char pad[] = "X-Pad: x\r\n";
    const double t = now();
    for (int i = 0; i < count; ++i) {
        Conn *c = all[i];
        if (c->state == DONE) {
            free(c);
            all[i] = c = openConn(SLOW);
            c->t1 = t;
            ++reopened;
            continue;
        }
        if (c->state != HANDSHAKE || t - c->t1 < 500)
            continue;
        const char ch = c->off < sizeof line - 1
                          ? line[c->off]
                          : pad[(c->off - (sizeof line - 1)) % (sizeof pad - 1)];
        if (send(c->fd, &ch, 1, MSG_NOSIGNAL) == 1)
            ++c->off;
        c->t1 = t;
    }
}

/* status.get clients one after another, 100 ms apart, for `ms`. */
static void probes(double ms, double *lat, int *n, int *failed)
{
    const double end = now() + ms;
    *n = 0;
    *failed = 0;
    while (now() < end && !stopping) {
        Conn *p = openConn(PROBE);
        const double t = now();
        while (p->state != DONE && now() - t < 10000 && !stopping) {
            struct epoll_event evs[256];
            if (tick)
                tick();
            int k = epoll_wait(ep, evs, 256, 20);
            for (int i = 0; i < k; ++i)
                event(evs[i].data.ptr, evs[i].events);
        }
        if (p->ok)
            lat[(*n)++] = p->t1 - p->t0;
        else if (!stopping)
            ++*failed;
        finish(p);
        free(p);
        const double next = now() + 100;
        run(next < end ? next : end, NULL);
    }
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: sim_load oneshot|listen|abuse PORT ...\n");
        return 2;
    }
    raiseFileLimit();
    signal(SIGTERM, onTerm);
    ep = epoll_create1(0);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)atoi(argv[2]));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static double lat[200000];

    if (!strcmp(argv[1], "oneshot")) {
        count = atoi(argv[3]);
        all = calloc((size_t)count, sizeof *all);
        const double t0 = now();
        for (int i = 0; i < count; ++i)
            all[i] = openConn(ONESHOT);
        run(t0 + 15000, allDone);
        int ok = 0;
        for (int i = 0; i < count; ++i)
            if (all[i]->ok)
                lat[ok++] = all[i]->t1 - all[i]->t0;
        const double wall = now() - t0;
        printf("oneshot clients=%d ok=%d p50_ms=%.1f p99_ms=%.1f max_ms=%.1f wall_ms=%.0f\n", count,
               ok, pct(lat, ok, 0.5), pct(lat, ok, 0.99), pct(lat, ok, 1.0), wall);
        return 0;
    }

    if (!strcmp(argv[1], "listen") && argc >= 5) {
        count = atoi(argv[3]);
        all = calloc((size_t)count, sizeof *all);
        const double t0 = now();
        for (int i = 0; i < count; ++i)
            all[i] = openConn(LISTENER);
        run(t0 + 60000, allOpen);
        int open = 0;
        for (int i = 0; i < count; ++i)
            open += all[i]->state != DONE && all[i]->greeted >= 2;
        const double connectMs = now() - t0;
        const long long cpu0 = argc > 5 ? cpuTicks(argv[5]) : -1;
        const double p0 = now();
        int n = 0, failed = 0;
        probes(atof(argv[4]) * 1000, lat, &n, &failed);
        const double window = now() - p0;
        const long long cpu1 = argc > 5 ? cpuTicks(argv[5]) : -1;
        int still = 0;
        for (int i = 0; i < count; ++i)
            still += all[i]->state != DONE;
        const double cpuPct = cpu0 >= 0 && cpu1 >= 0 ? 100.0 * (double)(cpu1 - cpu0)
                                                           / sysconf(_SC_CLK_TCK) / (window / 1000)
                                                     : -1;
        printf(
            "listen clients=%d open=%d connect_ms=%.0f still_open=%d probes=%d failed=%d p50_ms=%.1f "
            "p99_ms=%.1f max_ms=%.1f sim_cpu_pct=%.0f\n",
            count, open, connectMs, still, n, failed, pct(lat, n, 0.5), pct(lat, n, 0.99),
            pct(lat, n, 1.0), cpuPct);
        return 0;
    }

    if (!strcmp(argv[1], "abuse") && argc >= 5) {
        abuseCase = argv[3];
        const double seconds = atof(argv[4]);
        int capOpen = 0, capRefused = 0, capTryLater = 0;
        if (!strcmp(abuseCase, "cap")) {
            count = 2000;
            all = calloc((size_t)count, sizeof *all);
            for (int i = 0; i < count; ++i)
                all[i] = openConn(LISTENER);
            run(now() + 10000, allOpen);
        } else {
            count = 1;
            all = calloc(1, sizeof *all);
            all[0] = openConn(!strcmp(abuseCase, "inbox") ? INBOX : ABUSER);
            run(now() + 200, NULL);
        }
        int n = 0, failed = 0;
        if (!strcmp(abuseCase, "cap")) {
            /* The probes would be surplus clients too: the time the surplus
             * waits for its close is measured instead. */
            run(now() + seconds * 1000, NULL);
            for (int i = 0; i < count; ++i) {
                capOpen += all[i]->state != DONE && all[i]->greeted >= 2;
                capTryLater += all[i]->closeCode == 1013;
                if (all[i]->closeCode == 1008 || all[i]->closeCode == 1013)
                    lat[capRefused++] = all[i]->t1 - all[i]->t0;
            }
            /* (closed: with 1008 or 1013; 1013 closes counted apart too) */
            printf(
                "abuse case=cap clients=%d served=%d closed=%d closed_1013=%d p50_ms=%.1f max_ms=%.1f\n",
                count, capOpen, capRefused, capTryLater, pct(lat, capRefused, 0.5),
                pct(lat, capRefused, 1.0));
            return 0;
        }
        probes(seconds * 1000, lat, &n, &failed);
        printf("abuse case=%s", abuseCase);
        if (!strcmp(abuseCase, "inbox"))
            printf(" stored=%d refused=%d", inboxOk, inboxRefused);
        else
            printf(" abuser_sent_mb=%.1f abuser_dropped=%d", abuserBytes / 1048576.0,
                   all[0]->state == DONE);
        printf(" probes=%d failed=%d p50_ms=%.1f max_ms=%.1f\n", n, failed, pct(lat, n, 0.5),
               pct(lat, n, 1.0));
        return 0;
    }
    if (!strcmp(argv[1], "many") && argc >= 6) {
        abuseCase = argv[3];
        count = atoi(argv[4]);
        const int idle = !strcmp(abuseCase, "idle");
        all = calloc((size_t)count, sizeof *all);
        for (int i = 0; i < count; ++i)
            all[i] = openConn(idle ? LISTENER : ABUSER);
        run(now() + 10000, idle ? allOpen : allUpgraded);
        int upgraded = 0;
        for (int i = 0; i < count; ++i)
            upgraded += all[i]->state == UPGRADED;
        /* The status clients run in a process of their own, as a bystander
         * would: in this one a turn of the loop that fills the N clients'
         * sockets took up to 0.4 s, and the first status clients waited
         * for it, not for the simulator. */
        int n = 0, failed = 0;
        int results[2];
        if (pipe(results) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(results[0]);
            for (int i = 0; i < count; ++i)
                if (all[i]->state != DONE)
                    close(all[i]->fd);
            close(ep);
            ep = epoll_create1(0);
            probes(atof(argv[5]) * 1000, lat, &n, &failed);
            FILE *to = fdopen(results[1], "w");
            fprintf(to, "%d %d", n, failed);
            for (int i = 0; i < n; ++i)
                fprintf(to, " %.3f", lat[i]);
            fclose(to);
            _exit(0);
        }
        close(results[1]);
        while (child > 0 && waitpid(child, NULL, WNOHANG) == 0) {
            if (stopping) {
                kill(child, SIGTERM);
                waitpid(child, NULL, 0);
                break;
            }
            run(now() + 50, NULL);
        }
        FILE *from = fdopen(results[0], "r");
        if (!from || fscanf(from, "%d %d", &n, &failed) != 2)
            n = failed = 0;
        for (int i = 0; i < n; ++i)
            if (fscanf(from, "%lf", &lat[i]) != 1)
                n = i;
        int dropped = 0;
        for (int i = 0; i < count; ++i)
            dropped += all[i]->state == DONE;
        printf(
            "many case=%s clients=%d upgraded=%d dropped=%d abuser_sent_mb=%.1f probes=%d failed=%d "
            "p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n",
            abuseCase, count, upgraded, dropped, abuserBytes / 1048576.0, n, failed,
            pct(lat, n, 0.5), pct(lat, n, 0.99), pct(lat, n, 1.0));
        return 0;
    }

    if (!strcmp(argv[1], "slowloris") && argc >= 5) {
        count = atoi(argv[3]);
        all = calloc((size_t)count, sizeof *all);
        for (int i = 0; i < count; ++i)
            all[i] = openConn(SLOW);
        tick = trickleHeads;
        run(now() + 1000, NULL);
        reopened = 0;
        int n = 0, failed = 0;
        probes(atof(argv[4]) * 1000, lat, &n, &failed);
        printf(
            "slowloris clients=%d reopened=%d probes=%d failed=%d p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n",
            count, reopened, n, failed, pct(lat, n, 0.5), pct(lat, n, 0.99), pct(lat, n, 1.0));
        return 0;
    }

    if (!strcmp(argv[1], "mute") && argc >= 5) {
        count = atoi(argv[3]);
        const double limit = atof(argv[4]) * 1000;
        all = calloc((size_t)count, sizeof *all);
        const double t0 = now();
        for (int i = 0; i < count; ++i)
            all[i] = openConn(MUTE);
        run(now() + 500, NULL);
        Conn *p = openConn(PROBE);
        while (p->state != DONE && now() - p->t0 < limit && !stopping) {
            struct epoll_event evs[256];
            int k = epoll_wait(ep, evs, 256, 20);
            for (int i = 0; i < k; ++i)
                event(evs[i].data.ptr, evs[i].events);
        }
        int dropped = 0;
        double firstDrop = 0;
        for (int i = 0; i < count; ++i)
            if (all[i]->state == DONE) {
                if (!dropped++ || all[i]->t1 - t0 < firstDrop)
                    firstDrop = all[i]->t1 - t0;
            }
        printf("mute clients=%d served=%d wait_ms=%.0f dropped=%d first_drop_ms=%.0f\n", count,
               p->ok, p->ok ? p->t1 - p->t0 : now() - p->t0, dropped, firstDrop);
        return 0;
    }

    if (!strcmp(argv[1], "trickle") && argc >= 5) {
        const double limit = atof(argv[3]) * 1000, gap = atof(argv[4]) * 1000;
        count = 1;
        all = calloc(1, sizeof *all);
        Conn *c = all[0] = openConn(TRICKLE);
        run(now() + 2000, NULL);
        if (c->state != UPGRADED || c->greeted < 2) {
            printf("trickle upgraded=0\n");
            return 1;
        }
        /* A text frame announcing 1000 bytes that never come in whole. */
        static const unsigned char head[] = {0x81, 0x80 | 126, 0x03, 0xe8, 0, 0, 0, 0};
        send(c->fd, head, sizeof head, MSG_NOSIGNAL);
        const double t0 = now();
        int bytes = 0;
        while (c->state != DONE && now() - t0 < limit && !stopping) {
            send(c->fd, "x", 1, MSG_NOSIGNAL);
            ++bytes;
            run(now() + gap, firstDone);
        }
        printf("trickle closed=%d after_ms=%.0f close_code=%d bytes=%d\n", c->state == DONE,
               now() - t0, c->closeCode, bytes);
        return 0;
    }
    fprintf(stderr, "usage: sim_load oneshot|listen|abuse|many|mute|trickle PORT ...\n");
    return 2;
}
