/* faulty_disk.so, for LD_PRELOAD: a disk that fills up or is slow, for the
 * files whose path starts with $FAULTY_UNDER (the file, its temporaries).
 *
 *   FAULTY_ROOM=n     the first n bytes written fit, then writes fail with
 *                     ENOSPC, as do requests to reserve room
 *   FAULTY_SLOW_MS=n  every write waits n ms first; a signal cuts the wait
 *                     short with EINTR, as on a slow network disk
 *   FAULTY_MARK=path  notes what took effect, a word a line: "loaded" when
 *                     the loader took the library, "refused" at the first
 *                     write that did not fit, "slowed" at the first wait;
 *                     so a test can tell an injection the loader dropped
 *                     from a game that shrugged it off
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long written;

static void mark(const char *what)
{
   const char *path = getenv("FAULTY_MARK");
   if (!path || !path[0])
      return;
   int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
   if (fd >= 0) {
      ssize_t ignored = write(fd, what, strlen(what));   /* never under $FAULTY_UNDER */
      (void)ignored;
      close(fd);
   }
}

__attribute__((constructor)) static void loaded(void)
{
   mark("loaded\n");
}

static int faulty(int fd)
{
   const char *under = getenv("FAULTY_UNDER");
   char link[64], path[4096];
   if (!under || !under[0])
      return 0;
   snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
   ssize_t n = readlink(link, path, sizeof path - 1);
   if (n <= 0)
      return 0;
   path[n] = '\0';
   return strncmp(path, under, strlen(under)) == 0;
}

/* the slow disk's wait; 0, or -1 with EINTR when a signal cut it short */
static int wait_slowly(void)
{
   static int noted;
   const char *slow = getenv("FAULTY_SLOW_MS");
   long ms = slow ? atol(slow) : 0;
   if (ms <= 0)
      return 0;
   if (!noted++)
      mark("slowed\n");
   struct timespec t = { ms / 1000, (ms % 1000) * 1000000L };
   return nanosleep(&t, NULL) == 0 ? 0 : -1;
}

/* how many of n bytes still fit; -1 with errno set when none does */
static ssize_t room_for(int fd, size_t n)
{
   static int noted;
   if (!faulty(fd))
      return (ssize_t)n;
   if (wait_slowly() != 0)
      return -1;
   const char *room = getenv("FAULTY_ROOM");
   if (!room || !room[0])
      return (ssize_t)n;
   long left = atol(room) - written;
   if (left <= 0) {
      if (!noted++)
         mark("refused\n");
      errno = ENOSPC;
      return -1;
   }
   return (ssize_t)((size_t)left < n ? (size_t)left : n);
}

ssize_t write(int fd, const void *buf, size_t n)
{
   static ssize_t (*real)(int, const void *, size_t);
   if (!real)
      real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
   ssize_t fits = room_for(fd, n);
   if (fits < 0)
      return -1;
   ssize_t done = real(fd, buf, (size_t)fits);
   if (done > 0 && faulty(fd))
      written += done;
   return done;
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
   static ssize_t (*real)(int, const void *, size_t, off_t);
   if (!real)
      real = (ssize_t (*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
   ssize_t fits = room_for(fd, n);
   if (fits < 0)
      return -1;
   ssize_t done = real(fd, buf, (size_t)fits, at);
   if (done > 0 && faulty(fd))
      written += done;
   return done;
}

int posix_fallocate(int fd, off_t at, off_t len)
{
   static int (*real)(int, off_t, off_t);
   if (!real)
      real = (int (*)(int, off_t, off_t))dlsym(RTLD_NEXT, "posix_fallocate");
   if (faulty(fd) && getenv("FAULTY_ROOM")) {
      mark("refused\n");
      return ENOSPC;
   }
   return real(fd, at, len);
}
