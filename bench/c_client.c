/* The floor: the status exchange over a raw POSIX socket, with a fixed
 * handshake key, no JSON library and no event loop. Nothing real can start
 * faster, so it bounds what darv-tool's start-up could reach.
 *
 *   c_client PORT            the status exchange; prints the reply's text
 *   c_client PORT --drain    after the greeting, reads frames until the
 *                            server closes and prints how many came: the
 *                            rate a flood can be received at, at best
 * Handles only what the exchange needs:
 * unfragmented text frames of any length from the server, one masked text
 * frame to it. */
#define _GNU_SOURCE
#include <netdb.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int fd = -1;
static unsigned char buf[1 << 16];
static size_t have = 0;

static int fill(void)
{
    if (have == sizeof buf)
        return -1;
    const ssize_t n = read(fd, buf + have, sizeof buf - have);
    if (n <= 0)
        return -1;
    have += (size_t)n;
    return 0;
}

static void consume(size_t n)
{
    memmove(buf, buf + n, have - n);
    have -= n;
}

/* Reads one frame; its payload is copied to out (NUL-terminated). */
static int readFrame(char *out, size_t cap)
{
    for (;;) {
        if (have >= 2) {
            size_t len = buf[1] & 0x7f, head = 2;
            if (len == 126 && have >= 4) {
                len = (size_t)buf[2] << 8 | buf[3];
                head = 4;
            } else if (len == 127 && have >= 10) {
                len = 0;
                for (int i = 0; i < 8; ++i)
                    len = len << 8 | buf[2 + i];
                head = 10;
            }
            if ((len < 126 || head > 2) && have >= head + len) {
                if (len + 1 > cap)
                    return -1;
                memcpy(out, buf + head, len);
                out[len] = 0;
                consume(head + len);
                return 0;
            }
        }
        if (fill() < 0)
            return -1;
    }
}

static int sendText(const char *text)
{
    unsigned char frame[256];
    const size_t len = strlen(text);
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (len > 125)
        return -1;
    frame[0] = 0x81;
    frame[1] = 0x80 | (unsigned char)len;
    memcpy(frame + 2, mask, 4);
    for (size_t i = 0; i < len; ++i)
        frame[6 + i] = (unsigned char)text[i] ^ mask[i % 4];
    return write(fd, frame, 6 + len) == (ssize_t)(6 + len) ? 0 : -1;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: c_client PORT [--drain]\n");
        return 2;
    }
    struct addrinfo hints = {0}, *ai = NULL;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo("localhost", argv[1], &hints, &ai) != 0)
        return 1;
    for (struct addrinfo *p = ai; p; p = p->ai_next) {
        fd = socket(p->ai_family, p->ai_socktype, p->ai_protocol);
        if (fd >= 0 && connect(fd, p->ai_addr, p->ai_addrlen) == 0)
            break;
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    freeaddrinfo(ai);
    if (fd < 0)
        return 1;

    char req[256];
    snprintf(req, sizeof req,
             "GET / HTTP/1.1\r\nHost: localhost:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
             argv[1]);
    if (write(fd, req, strlen(req)) != (ssize_t)strlen(req))
        return 1;
    char *end = NULL;
    while (!(end = memmem(buf, have, "\r\n\r\n", 4)))
        if (fill() < 0)
            return 1;
    if (memcmp(buf, "HTTP/1.1 101", 12) != 0)
        return 1;
    consume((size_t)(end + 4 - (char *)buf));

    static char text[1 << 16];
    if (readFrame(text, sizeof text) < 0 || readFrame(text, sizeof text) < 0)
        return 1;
    if (argc > 2 && strcmp(argv[2], "--drain") == 0) {
        long frames = 0;
        while (readFrame(text, sizeof text) == 0)
            ++frames;
        printf("%ld\n", frames - 1); /* the last one is the close frame */
        return 0;
    }
    if (sendText("{\"cmd\":\"status.get\",\"id\":\"0badc0de\",\"type\":\"cmd\"}") < 0)
        return 1;
    do {
        if (readFrame(text, sizeof text) < 0)
            return 1;
    } while (!strstr(text, "\"0badc0de\""));
    puts(text);
    close(fd);
    return 0;
}
