/* full_disk.so, for LD_PRELOAD: a disk that fills up.  Writes to any file
 * whose path starts with $FULL_DISK_UNDER succeed for the first
 * $FULL_DISK_ROOM bytes (0 if unset) and then fail with ENOSPC, as do
 * requests to reserve room for such a file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long written;

static int on_full_disk(int fd)
{
   const char *under = getenv("FULL_DISK_UNDER");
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

/* how many of n bytes still fit; -1 with errno set when none does */
static ssize_t room_for(int fd, size_t n)
{
   if (!on_full_disk(fd))
      return (ssize_t)n;
   const char *room = getenv("FULL_DISK_ROOM");
   long left = (room ? atol(room) : 0) - written;
   if (left <= 0) {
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
   if (done > 0 && on_full_disk(fd))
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
   if (done > 0 && on_full_disk(fd))
      written += done;
   return done;
}

int posix_fallocate(int fd, off_t at, off_t len)
{
   static int (*real)(int, off_t, off_t);
   if (!real)
      real = (int (*)(int, off_t, off_t))dlsym(RTLD_NEXT, "posix_fallocate");
   return on_full_disk(fd) ? ENOSPC : real(fd, at, len);
}
