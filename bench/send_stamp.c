/* send_stamp: a preload library that times when an X client's XTest key
 * events leave it for the server, for every X tool in the bench alike.
 *
 *   SEND_STAMP_DIR=DIR LD_PRELOAD=.../libbench_send_stamp.so tool ...
 *
 * XTestFakeKeyEvent only queues a request in the client's buffer; the event
 * leaves with the next write of that connection's socket (libxcb writes with
 * writev, with sendmsg when it passes file descriptors, whatever flushed it:
 * XFlush, XSync, a full buffer, a reply awaited). So the library notes each
 * queued key event as pending on its connection's socket, and the write on
 * that socket that completes next takes CLOCK_MONOTONIC right before and
 * right after the real call: the event left between the two, and their
 * difference bounds the stamp's error.
 *
 * Nothing but the two clock reads and a short lock is added to a send; the
 * records stay in memory and are written when the process exits, one file
 * per process, DIR/<comm>-<pid>.txt, one line per key event:
 *   <pid> <keycode> <d|u> <ns before> <ns after>
 * An event that never met a write (the process ended first) is written with
 * both times 0, so the analysis sees it instead of losing it. A process that
 * sent no key events writes no file: the shell and the other children a
 * preloaded tool starts (which inherit the preload) leave nothing behind.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

typedef int (*fake_key_fn)(Display*, unsigned int, Bool, unsigned long);
typedef ssize_t (*writev_fn)(int, const struct iovec*, int);
typedef ssize_t (*sendmsg_fn)(int, const struct msghdr*, int);

struct stamp {
    int fd; /* the connection's socket while pending */
    unsigned keycode;
    int down;
    int64_t before_ns; /* 0 while no byte of the write carrying it has gone */
    int64_t after_ns;  /* 0 while pending */
};

/* Enough for any bench run (a few thousand events per process); beyond it,
 * events are counted as dropped and reported, never silently lost. */
enum { capacity = 1 << 16 };
static struct stamp stamps[capacity];
static size_t stamp_count;
static size_t first_pending; /* stamps before it are all complete */
static size_t dropped;
static int pending; /* atomic: a quick "nothing to do" for every other write */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static fake_key_fn real_fake_key;
static writev_fn real_writev;
static sendmsg_fn real_sendmsg;

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void resolve(void) {
    if (!real_writev) real_writev = (writev_fn)dlsym(RTLD_NEXT, "writev");
    if (!real_sendmsg) real_sendmsg = (sendmsg_fn)dlsym(RTLD_NEXT, "sendmsg");
    if (!real_fake_key) real_fake_key = (fake_key_fn)dlsym(RTLD_NEXT, "XTestFakeKeyEvent");
}

/* A forked child starts with none of the parent's records. */
static void forget_in_child(void) {
    stamp_count = first_pending = dropped = 0;
    __atomic_store_n(&pending, 0, __ATOMIC_RELEASE);
    pthread_mutex_init(&lock, NULL);
}

__attribute__((constructor)) static void send_stamp_init(void) {
    resolve();
    pthread_atfork(NULL, NULL, forget_in_child);
}

int XTestFakeKeyEvent(Display* display, unsigned int keycode, Bool is_press, unsigned long delay) {
    if (!real_fake_key) resolve();
    if (!real_fake_key) {
        fputs("send_stamp: no XTestFakeKeyEvent to forward to\n", stderr);
        abort();
    }
    const int result = real_fake_key(display, keycode, is_press, delay);
    pthread_mutex_lock(&lock);
    if (stamp_count < capacity) {
        stamps[stamp_count++] = (struct stamp){ConnectionNumber(display), keycode, is_press ? 1 : 0, 0, 0};
        __atomic_store_n(&pending, 1, __ATOMIC_RELEASE);
    } else {
        ++dropped;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

static int has_pending(int fd) {
    int found = 0;
    pthread_mutex_lock(&lock);
    for (size_t i = first_pending; i < stamp_count && !found; ++i) found = stamps[i].after_ns == 0 && stamps[i].fd == fd;
    pthread_mutex_unlock(&lock);
    return found;
}

/* After a write on `fd` of `wanted` bytes that returned `written`. A partial
 * write leaves the rest to the next one (libxcb loops), so the event is done
 * only when a write completes; it left no earlier than the first write that
 * sent bytes. */
static void settle(int fd, int64_t before, int64_t after, ssize_t written, size_t wanted) {
    pthread_mutex_lock(&lock);
    int still = 0;
    for (size_t i = first_pending; i < stamp_count; ++i) {
        struct stamp* s = &stamps[i];
        if (s->after_ns != 0) continue;
        if (s->fd == fd && written > 0) {
            if (s->before_ns == 0) s->before_ns = before;
            if ((size_t)written == wanted) s->after_ns = after;
        }
        if (s->after_ns == 0) still = 1;
    }
    while (first_pending < stamp_count && stamps[first_pending].after_ns != 0) ++first_pending;
    __atomic_store_n(&pending, still, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&lock);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (!real_writev) resolve();
    if (!__atomic_load_n(&pending, __ATOMIC_ACQUIRE) || !has_pending(fd)) return real_writev(fd, iov, count);
    size_t wanted = 0;
    for (int i = 0; i < count; ++i) wanted += iov[i].iov_len;
    const int64_t before = now_ns();
    const ssize_t written = real_writev(fd, iov, count);
    const int64_t after = now_ns();
    const int saved = errno;
    settle(fd, before, after, written, wanted);
    errno = saved;
    return written;
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    if (!real_sendmsg) resolve();
    if (!__atomic_load_n(&pending, __ATOMIC_ACQUIRE) || !has_pending(fd)) return real_sendmsg(fd, message, flags);
    size_t wanted = 0;
    for (size_t i = 0; i < message->msg_iovlen; ++i) wanted += message->msg_iov[i].iov_len;
    const int64_t before = now_ns();
    const ssize_t written = real_sendmsg(fd, message, flags);
    const int64_t after = now_ns();
    const int saved = errno;
    settle(fd, before, after, written, wanted);
    errno = saved;
    return written;
}

__attribute__((destructor)) static void send_stamp_write(void) {
    const char* dir = getenv("SEND_STAMP_DIR");
    pthread_mutex_lock(&lock);
    if (stamp_count == 0 || !dir || !*dir) {
        if (stamp_count && (!dir || !*dir)) fputs("send_stamp: SEND_STAMP_DIR is not set; stamps lost\n", stderr);
        pthread_mutex_unlock(&lock);
        return;
    }
    char comm[32] = "process";
    FILE* f = fopen("/proc/self/comm", "r");
    if (f) {
        if (fgets(comm, sizeof comm, f)) comm[strcspn(comm, "\n/ ")] = 0;
        fclose(f);
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/%s-%ld.txt", dir, comm, (long)getpid());
    f = fopen(path, "w");
    if (!f) {
        fprintf(stderr, "send_stamp: cannot write %s\n", path);
        pthread_mutex_unlock(&lock);
        return;
    }
    const long pid = (long)getpid();
    for (size_t i = 0; i < stamp_count; ++i) {
        const struct stamp* s = &stamps[i];
        const int complete = s->after_ns != 0;
        fprintf(f, "%ld %u %c %lld %lld\n", pid, s->keycode, s->down ? 'd' : 'u',
                complete ? (long long)s->before_ns : 0LL, complete ? (long long)s->after_ns : 0LL);
    }
    if (dropped) fprintf(f, "# dropped %zu\n", dropped);
    if (fclose(f) != 0) fprintf(stderr, "send_stamp: cannot write %s\n", path);
    pthread_mutex_unlock(&lock);
}
