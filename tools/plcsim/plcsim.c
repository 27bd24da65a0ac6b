/* plcsim: a Modbus TCP server on 127.0.0.1 for tests and demos.
 *
 * It serves the four tables (coils, discrete inputs, holding registers, input registers,
 * 65536 entries each, all zero at the start) to any number of clients and any unit id.
 * --delay makes every answer late, --exception makes it refuse a function code, --busy makes it
 * answer every request as busy a number of times before carrying it out, so that a slow, a
 * refusing or a busy device can be shown; --input-float holds 32-bit floats in the input
 * registers, high word first, as energy meters do. --image keeps the tables in a file, so that they
 * survive a restart, however the process ended; --delta adds the 32-bit counters of the
 * Delta AS300 form. It stops cleanly on SIGINT and SIGTERM. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "plcsim_image.h"

#define TABLE_SIZE PLCSIM_TABLE_SIZE
#define MAX_FUNCTION 127
#define EXIT_USAGE 2

/* Set by the signal handler, polled by the main loop and by sleep_ms. volatile sig_atomic_t is the
   type that C lets a handler write. */
static volatile sig_atomic_t g_stop = 0;

static void on_signal(int sig) {
    (void)sig;
    g_stop = 1;
}

static void usage(FILE* out) {
    fputs("Usage: plcsim [--port PORT] [--delay MS] [--exception FC:CODE]... [--busy N[:CODE]]\n"
          "              [--input-float ADDR:VALUE]... [--image FILE] [--delta] [--verbose]\n"
          "\n"
          "A Modbus TCP server on 127.0.0.1 with coils, discrete inputs, holding registers and\n"
          "input registers (65536 of each, zero at the start), answering every unit id.\n"
          "\n"
          "  --port PORT          TCP port (default 1502); 0 picks a free port\n"
          "  --delay MS           wait MS milliseconds before each answer\n"
          "  --exception FC:CODE  answer every request of function FC with exception CODE\n"
          "                       (e.g. 6:4: write single register fails with server device\n"
          "                       failure); may be given several times; 5:1 and 6:1 make a\n"
          "                       device that implements only the multiple writes\n"
          "  --busy N[:CODE]      answer each request N times with exception CODE (6, server\n"
          "                       device busy, by default; or 5, acknowledge) before carrying\n"
          "                       it out (counted per connection)\n"
          "  --input-float ADDR:VALUE\n"
          "                       the 32-bit float VALUE in input registers ADDR and ADDR + 1,\n"
          "                       high word first; may be given several times\n"
          "  --image FILE         keep the tables in FILE (made, zero, when missing): they\n"
          "                       survive a restart, even after the process was killed\n"
          "  --delta              functions 3 and 16 from address 0xFC00 address 1024 32-bit\n"
          "                       counters (counter n at 0xFC00 + n), each as two registers,\n"
          "                       high word first; quantities count counters\n"
          "  --verbose            log every request on stderr\n"
          "  -h, --help           this text\n"
          "\n"
          "Prints \"plcsim: listening on 127.0.0.1:PORT\" on stdout when it is ready, and stops\n"
          "on SIGINT or SIGTERM.\n",
          out);
}

/* Reads the whole of s as a number from lo to hi; on failure *out keeps its value. Base 0 takes
   decimal, hexadecimal after 0x and octal after a leading 0, so "010" is 8. A null s fails too,
   which covers an option that stands last and has no value. */
static int parse_long(const char* s, long lo, long hi, long* out) {
    char* end = NULL;
    long v;
    if (!s || !*s)
        return 0;
    /* strtol reports an overflow through errno and does not clear it on success, so an older error
       must not be left there. */
    errno = 0;
    v = strtol(s, &end, 0);
    if (errno || *end || v < lo || v > hi)
        return 0;
    *out = v;
    return 1;
}

/* The tables in the image file, mapped shared; NULL when it cannot be opened or sized. */
static PlcsimImage* map_image(const char* path) {
    void* p;
    const int fd = open(path, O_RDWR | O_CREAT, 0644);
    struct stat st;
    if (fd < 0)
        return NULL;
    /* A new or short file is extended, and the added bytes read as zero; a file that is long
       enough keeps its contents. The length matters because touching a mapped page beyond the end
       of the file raises SIGBUS. */
    if (fstat(fd, &st) != 0 ||
        ((size_t)st.st_size < sizeof(PlcsimImage) && ftruncate(fd, sizeof(PlcsimImage)) != 0)) {
        close(fd);
        return NULL;
    }
    /* With MAP_SHARED a store changes the file's own pages in the kernel, which outlive the
       process even when it is killed; MAP_PRIVATE would lose them. The mapping stays valid after
       the descriptor is closed. */
    p = mmap(NULL, sizeof(PlcsimImage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? NULL : (PlcsimImage*)p;
}

static void put16(uint8_t* p, unsigned v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static int send_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        /* send may take only a part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
           connection into an error return instead of a SIGPIPE. */
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return 0;
        p += k;
        n -= (size_t)k;
    }
    return 1;
}

/* Functions 3 and 16 on the counters: 1 when the request was one of them and has been answered
 * (or refused with an exception), 0 when it is for the ordinary tables. The quantity counts
 * counters, each two registers on the wire, high word first, within the registers that one
 * request of the protocol carries (125 read, 123 written). */
static int reply_counters(modbus_t* ctx, int fd, const uint8_t* req, int n, uint32_t* counters) {
    /* The function code follows the header, so o is its index in the request and in the answer: 7
       for Modbus TCP. */
    const int o = modbus_get_header_length(ctx);
    const int fc = req[o];
    unsigned addr, qty, first, i;
    uint8_t ans[MODBUS_TCP_MAX_ADU_LENGTH];
    if ((fc != 3 && fc != 16) || n < o + 5)
        return 0;
    addr = (unsigned)req[o + 1] << 8 | req[o + 2];
    qty = (unsigned)req[o + 3] << 8 | req[o + 4];
    /* Only the start address decides: a request that begins below the counters and runs into them
       goes to the ordinary tables. */
    if (addr < PLCSIM_COUNTER_BASE)
        return 0;
    first = addr - PLCSIM_COUNTER_BASE;
    /* Two registers per counter allow 62 counters in a read (124 registers) and 61 in a write
       (122). The byte count 4 * qty is thus at most 248, which fits its single byte, and the
       answer fits ans. A write must also have brought all the bytes it announces, since the loop
       below reads them. */
    if (qty < 1 || 2 * qty > (fc == 3 ? MODBUS_MAX_READ_REGISTERS : MODBUS_MAX_WRITE_REGISTERS) ||
        (fc == 16 && (n < o + 6 || req[o + 5] != 4 * qty || n < o + 6 + 4 * (int)qty))) {
        modbus_reply_exception(ctx, req, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        return 1;
    }
    /* With 1024 counters, first 1023 and qty 2 give 1025: the request is refused as a whole,
       before a counter is written. */
    if (first + qty > PLCSIM_COUNTERS) {
        modbus_reply_exception(ctx, req, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        return 1;
    }
    memcpy(ans, req, (size_t)o); /* transaction, protocol and unit identifiers */
    ans[o] = (uint8_t)fc;
    if (fc == 3) {
        ans[o + 1] = (uint8_t)(4 * qty);
        for (i = 0; i < qty; ++i) {
            /* Counter value 65538 (0x00010002) goes out as 00 01 00 02. */
            put16(ans + o + 2 + 4 * i, counters[first + i] >> 16);
            put16(ans + o + 4 + 4 * i, counters[first + i] & 0xFFFF);
        }
        n = o + 2 + 4 * (int)qty;
    } else {
        for (i = 0; i < qty; ++i) {
            /* The high half is made unsigned before its shift by 16; as an int, a first byte of
               0x80 or more would run into the sign bit. */
            const uint8_t* d = req + o + 6 + 4 * i;
            counters[first + i] = (uint32_t)(d[0] << 8 | d[1]) << 16 | (uint32_t)(d[2] << 8 | d[3]);
        }
        memcpy(ans + o + 1, req + o + 1, 4); /* address and quantity */
        n = o + 5;
    }
    /* The header copied from the request still has the request's length. The field counts what
       follows it, all but the first 6 bytes: reading one counter gives an answer of 13 bytes and a
       length of 7. */
    put16(ans + 4, (unsigned)(n - 6));
    send_all(fd, ans, (size_t)n);
    return 1;
}

static void sleep_ms(long ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    /* nanosleep puts the remaining time into ts, so another signal only interrupts the wait; after
       a stop signal the rest is dropped. */
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR && !g_stop)
        ;
}

/* The input registers that --input-float fills: at most this many floats. */
#define MAX_FLOATS 16

int main(int argc, char** argv) {
    long port = 1502, delay = 0, busy = 0, busy_code = 6;
    long float_addr[MAX_FLOATS];
    float float_value[MAX_FLOATS];
    int nfloats = 0;
    /* Indexed by descriptor, like the fd_set, so a client whose descriptor is FD_SETSIZE or more
       has to be turned away before either is touched. */
    static int busy_given[FD_SETSIZE]; /* busy answers given to the request under way */
    int verbose = 0, delta = 0;
    const char* image_path = NULL;
    PlcsimImage* image = NULL;
    uint32_t* counters = NULL;
    modbus_mapping_t image_map;
    /* Indexed by function code. 0 means no exception and is free for that, because --exception
       takes codes from 1. */
    int exceptions[MAX_FUNCTION + 1] = {0};
    modbus_t* ctx;
    modbus_mapping_t* map;
    int server, fdmax, i;
    fd_set all;
    struct sockaddr_in sa;
    socklen_t salen = sizeof(sa);
    struct sigaction act;

    for (i = 1; i < argc; ++i) {
        const char* a = argv[i];
        /* NULL after the last argument. An option that takes a value steps i past it once the
           value is accepted. */
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        long n, code;
        if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
            usage(stdout);
            return 0;
        } else if (!strcmp(a, "--verbose")) {
            verbose = 1;
        } else if (!strcmp(a, "--delta")) {
            delta = 1;
        } else if (!strcmp(a, "--image")) {
            if (!v || !*v) {
                fprintf(stderr, "plcsim: --image needs a file name\n");
                return EXIT_USAGE;
            }
            image_path = v;
            ++i;
        } else if (!strcmp(a, "--port")) {
            if (!parse_long(v, 0, 65535, &port)) {
                fprintf(stderr, "plcsim: --port needs a number from 0 to 65535\n");
                return EXIT_USAGE;
            }
            ++i;
        } else if (!strcmp(a, "--delay")) {
            if (!parse_long(v, 0, 600000, &delay)) {
                fprintf(stderr, "plcsim: --delay needs milliseconds from 0 to 600000\n");
                return EXIT_USAGE;
            }
            ++i;
        } else if (!strcmp(a, "--busy")) {
            const char* colon = v ? strchr(v, ':') : NULL;
            char count[16];
            const size_t len = colon ? (size_t)(colon - v) : (v ? strlen(v) : 0);
            if (!v || len == 0 || len >= sizeof(count)) {
                fprintf(stderr, "plcsim: --busy needs N or N:CODE, e.g. 3 or 2:5\n");
                return EXIT_USAGE;
            }
            /* The part before the colon is copied out because parse_long wants the whole string to
               be a number: "2:5" gives the count 2 and the code 5. Without a colon busy_code is
               left alone. */
            memcpy(count, v, len);
            count[len] = '\0';
            if (!parse_long(count, 0, 1000, &busy) ||
                (colon && (!parse_long(colon + 1, 5, 6, &busy_code)))) {
                fprintf(stderr, "plcsim: --busy needs a count 0 to 1000 and a code 5 or 6\n");
                return EXIT_USAGE;
            }
            ++i;
        } else if (!strcmp(a, "--input-float")) {
            const char* colon = v ? strchr(v, ':') : NULL;
            char addr[16];
            char* end = NULL;
            long n;
            if (!colon || (size_t)(colon - v) >= sizeof(addr) || nfloats >= MAX_FLOATS) {
                fprintf(stderr,
                        "plcsim: --input-float needs ADDR:VALUE, e.g. 40:21.5 (at most "
                        "%d)\n",
                        MAX_FLOATS);
                return EXIT_USAGE;
            }
            memcpy(addr, v, (size_t)(colon - v));
            addr[colon - v] = '\0';
            float_value[nfloats] = strtof(colon + 1, &end);
            /* A float takes two registers, so the last address is 65534. end == colon + 1 means
               that strtof found no number, and a nonzero *end that something follows it. */
            if (!parse_long(addr, 0, TABLE_SIZE - 2, &n) || end == colon + 1 || *end) {
                fprintf(stderr, "plcsim: --input-float needs an address 0 to %d and a number\n",
                        TABLE_SIZE - 2);
                return EXIT_USAGE;
            }
            float_addr[nfloats++] = n;
            ++i;
        } else if (!strcmp(a, "--exception")) {
            const char* colon = v ? strchr(v, ':') : NULL;
            char fc[8];
            if (!colon || (size_t)(colon - v) >= sizeof(fc)) {
                fprintf(stderr, "plcsim: --exception needs FC:CODE, e.g. 3:2\n");
                return EXIT_USAGE;
            }
            memcpy(fc, v, (size_t)(colon - v));
            fc[colon - v] = '\0';
            if (!parse_long(fc, 1, MAX_FUNCTION, &n) || !parse_long(colon + 1, 1, 255, &code)) {
                fprintf(stderr, "plcsim: --exception needs a function 1 to 127 and a code 1 "
                                "to 255\n");
                return EXIT_USAGE;
            }
            exceptions[n] = (int)code;
            ++i;
        } else {
            fprintf(stderr, "plcsim: unknown argument %s\n", a);
            usage(stderr);
            return EXIT_USAGE;
        }
    }

    memset(&act, 0, sizeof(act));
    act.sa_handler = on_signal; /* no SA_RESTART: select() returns on the signal */
    sigaction(SIGINT, &act, NULL);
    sigaction(SIGTERM, &act, NULL);
    /* A reply to a client that has gone then fails in the send instead of ending the server. */
    signal(SIGPIPE, SIG_IGN);

    ctx = modbus_new_tcp("127.0.0.1", (int)port);
    if (image_path) {
        image = map_image(image_path);
        if (!image) {
            fprintf(stderr, "plcsim: cannot map the image file %s: %s\n", image_path,
                    strerror(errno));
            modbus_free(ctx);
            return 1;
        }
        /* libmodbus works on these pointers directly, so what a client writes lands in the mapped
           file. The struct is on the stack and its tables belong to the mapping, so this map must
           not go to modbus_mapping_free. */
        memset(&image_map, 0, sizeof(image_map));
        image_map.nb_bits = image_map.nb_input_bits = TABLE_SIZE;
        image_map.nb_registers = image_map.nb_input_registers = TABLE_SIZE;
        image_map.tab_bits = image->coils;
        image_map.tab_input_bits = image->discrete_inputs;
        image_map.tab_registers = image->holding;
        image_map.tab_input_registers = image->input;
        map = &image_map;
        counters = image->counters;
    } else {
        map = modbus_mapping_new(TABLE_SIZE, TABLE_SIZE, TABLE_SIZE, TABLE_SIZE);
        if (delta)
            counters = calloc(PLCSIM_COUNTERS, sizeof(uint32_t));
    }
    if (!ctx || !map || (delta && !counters)) {
        fprintf(stderr, "plcsim: out of memory\n");
        return 1;
    }
    /* With --image this overwrites what the file held at these addresses. 40:21.5 has the bits
       0x41AC0000, so register 40 gets 0x41AC and register 41 gets 0. Where two floats overlap, the
       later one wins. */
    for (i = 0; i < nfloats; ++i) {
        uint32_t bits;
        memcpy(&bits, &float_value[i], sizeof(bits));
        map->tab_input_registers[float_addr[i]] = (uint16_t)(bits >> 16);
        map->tab_input_registers[float_addr[i] + 1] = (uint16_t)(bits & 0xFFFF);
    }
    server = modbus_tcp_listen(ctx, 16);
    if (server < 0) {
        fprintf(stderr, "plcsim: cannot listen on 127.0.0.1:%ld: %s\n", port,
                modbus_strerror(errno));
        if (image) {
            munmap(image, sizeof(PlcsimImage));
        } else {
            modbus_mapping_free(map);
            free(counters);
        }
        modbus_free(ctx);
        return 1;
    }
    /* With --port 0 the system has chosen the port, and it has to be asked from the socket. */
    if (getsockname(server, (struct sockaddr*)&sa, &salen) == 0)
        port = ntohs(sa.sin_port);
    printf("plcsim: listening on 127.0.0.1:%ld\n", port);
    /* Into a pipe or a file stdout is buffered in blocks; without the flush a script that waits
       for this line would not see it. */
    fflush(stdout);

    FD_ZERO(&all);
    FD_SET(server, &all);
    fdmax = server;
    while (!g_stop) {
        /* select overwrites the set it is given, so it gets a copy, and all stays the list of open
           sockets. A client accepted in this round is not in the copy and is read in a later
           round. */
        fd_set rset = all;
        int fd;
        if (select(fdmax + 1, &rset, NULL, NULL, NULL) < 0) {
            /* Goes back to the loop condition, which ends the loop if the signal was one to stop. */
            if (errno == EINTR)
                continue;
            fprintf(stderr, "plcsim: select: %s\n", strerror(errno));
            break;
        }
        for (fd = 0; fd <= fdmax && !g_stop; ++fd) {
            if (!FD_ISSET(fd, &rset))
                continue;
            if (fd == server) {
                struct sockaddr_in ca;
                socklen_t calen = sizeof(ca);
                int c = accept(server, (struct sockaddr*)&ca, &calen);
                if (c < 0)
                    continue;
                if (c >= FD_SETSIZE) {
                    close(c);
                    continue;
                }
                /* answers leave at once, also several in a row for requests a client sent
                 * together, instead of waiting for the client's acknowledgement */
                {
                    const int on = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                }
                FD_SET(c, &all);
                /* The descriptor may have belonged to an earlier client that left in the middle of
                   its busy answers. */
                busy_given[c] = 0;
                if (c > fdmax)
                    fdmax = c;
                if (verbose)
                    fprintf(stderr, "plcsim: client %d connected\n", c);
            } else {
                uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
                int n;
                /* One context serves all clients. Receive and reply both use its socket, so it is
                   pointed at this client first. */
                modbus_set_socket(ctx, fd);
                n = modbus_receive(ctx, req);
                /* A result of 0 matches neither branch: nothing is answered and the connection
                   stays open. */
                if (n > 0) {
                    const int offset = modbus_get_header_length(ctx);
                    const int function = req[offset];
                    if (verbose)
                        fprintf(stderr, "plcsim: unit %d function %d (%d bytes)\n", req[offset - 1],
                                function, n);
                    /* There is one thread, so the delay holds up the other clients as well. It
                       also comes before busy and exception answers. */
                    if (delay)
                        sleep_ms(delay);
                    /* With --busy 2 the first two requests on a connection are refused, the third
                       goes through and the count begins again. Requests are not compared, so a
                       different one counts too. Busy answers come before those of --exception. */
                    if (busy_given[fd] < busy) {
                        /* busy with this request a while longer */
                        ++busy_given[fd];
                        modbus_reply_exception(ctx, req, (unsigned)busy_code);
                    } else {
                        busy_given[fd] = 0;
                        /* The function code is a byte from the client and may lie beyond the
                           array, hence the bound. Exceptions go first, then the counters; what
                           reply_counters leaves alone goes to the library. */
                        if (function <= MAX_FUNCTION && exceptions[function])
                            modbus_reply_exception(ctx, req, (unsigned)exceptions[function]);
                        else if (!(delta && reply_counters(ctx, fd, req, n, counters)))
                            modbus_reply(ctx, req, n, map);
                    }
                } else if (n < 0) {
                    /* the client closed the connection, or sent something unreadable */
                    if (verbose)
                        fprintf(stderr, "plcsim: client %d gone\n", fd);
                    close(fd);
                    FD_CLR(fd, &all);
                    /* Goes down past closed descriptors to the highest one still open, so that
                       select and the loop above do not scan more than needed. The listening socket
                       stops the search. */
                    if (fd == fdmax)
                        while (fdmax > server && !FD_ISSET(fdmax, &all))
                            --fdmax;
                }
            }
        }
    }

    for (i = 0; i <= fdmax; ++i)
        if (FD_ISSET(i, &all) && i != server)
            close(i);
    close(server);
    /* The tables go back the way they came: the mapping is undone as a whole, counters included,
       while the other tables and counters were allocated separately. */
    if (image) {
        munmap(image, sizeof(PlcsimImage));
    } else {
        modbus_mapping_free(map);
        free(counters);
    }
    modbus_free(ctx);
    fprintf(stderr, "plcsim: stopped\n");
    return 0;
}
