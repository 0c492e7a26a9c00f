/* faults.so, for LD_PRELOAD: what a player's machine can do to the game.
 * A disk that fills up or is slow, for the files whose path starts with
 * $FAULT_UNDER (the file, its temporaries), and a library out of memory.
 *
 * Built a second time for i386 with FAULTS_FOR_WINE (faults32.so): Wine
 * runs the Windows build in a 32-bit process, and its file calls end in
 * this C library: WriteFile at an offset in pwrite64, ReadFile in read,
 * FlushFileBuffers in fsync (a file's length is set by the wineserver,
 * out of reach).  Wine's own pread64 of a file, behind
 * GetFileInformationByHandle, is not a read here.  That build has no
 * wrappers of the game library's calls: the .exe links it statically, so
 * they never reach a preload.
 *
 *   FAULT_ROOM=n     the first n bytes a file grows by fit, then writes
 *                     that would grow it fail with ENOSPC (as far as they
 *                     go), as do requests to reserve room; bytes written
 *                     over a file's own need no room
 *   FAULT_SLOW_MS=n  every write waits n ms first; a signal cuts the wait
 *                     short with EINTR, as on a slow network disk
 *   FAULT_SHORT_FIRST=1 the first write takes one byte and no wait, as
 *                     a disk that took part of a write before it stalled;
 *                     the slow wait (FAULT_SLOW_MS) is for the next ones
 *   FAULT_HANG=fsync|read  that call never returns, and no signal reaches
 *                     the caller meanwhile: a dead network disk, whose
 *                     calls the system cannot cut short (SIGKILL still ends
 *                     the process)
 *   FAULT_HANG=path  the same for stat, lstat, open and access of a path
 *                     that starts with $FAULT_UNDER: a home on that dead
 *                     disk, where even looking at a name never returns
 *   FAULT_STOP=after-write|before-flock|after-flock  the process stops
 *                     itself (SIGSTOP) right after its first write under
 *                     $FAULT_UNDER returns, or right before or after its
 *                     first flock there: a save's work frozen half-way,
 *                     for the test to leave stopped, kill, or have the
 *                     game end
 *   FAULT_EIO=read   that call fails with EIO, a disk's bad block
 *   FAULT_FLOCK=EOPNOTSUPP|ENOLCK  flock fails so, a filesystem without
 *                     locks
 *   FAULT_FORK=EAGAIN  every fork() fails so, as at a process limit
 *   FAULT_SIGNAL_AT_FORK=n:SIG  right after the n-th fork() returns in the
 *                     parent, the process sends itself signal SIG (a
 *                     number), then waits 0.3 s before fork() returns, as
 *                     a parent the scheduler set aside would: a signal
 *                     that comes the instant a child's work starts, while
 *                     the child runs on
 *   FAULT_NO_SAMPLE=1 the library cannot make a sample (no memory)
 *   FAULT_NO_BITMAP=WxH nor a bitmap of that size, once the keyboard
 *                     is installed
 *   FAULT_CALLS=1    notes each write and flush under $FAULT_UNDER as it
 *                     begins and as it returns, with its thread:
 *                     "began:CALL:TID:US" and "ended:CALL:TID:US" (US,
 *                     the monotonic clock in microseconds), in the order
 *                     they happened; a call that never returns has no
 *                     "ended"
 *   FAULT_MARK=path  notes what took effect, a word a line: "loaded" when
 *                     the loader took the library, "refused" at the first
 *                     write that did not fit, "slowed" at the first wait,
 *                     "short" at the one-byte write, "hung" (and
 *                     "hung-pid-N", the stuck process), "eio" and
 *                     "no-lock" the first time each took effect,
 *                     "signalled" once the fork's signal was sent,
 *                     "no-fork" at the first fork refused, "stopped" (and
 *                     "stopped-pid-N") as the process stops itself,
 *                     "no-sample" and "no-bitmap"; so a test can tell an
 *                     injection the loader dropped from a game that
 *                     shrugged it off
 */
#define _GNU_SOURCE
#ifndef FAULTS_FOR_WINE
#include <allegro.h>
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long written;

static void mark(const char *what)
{
   const char *path = getenv("FAULT_MARK");
   if (!path || !path[0])
      return;
   int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
   if (fd >= 0) {
      ssize_t ignored = write(fd, what, strlen(what));   /* never under $FAULT_UNDER */
      (void)ignored;
      close(fd);
   }
}

/* a write or a flush under $FAULT_UNDER beginning or returning, when
 * FAULT_CALLS asks for them: one note each, appended, so that their order
 * in the file is the order they came in across threads */
static void note_call(const char *how, const char *call)
{
   const char *on = getenv("FAULT_CALLS");
   if (!on || !on[0])
      return;
   struct timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   char line[96];
   snprintf(line, sizeof line, "%s:%s:%d:%lld\n", how, call, (int)gettid(),
            (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
   mark(line);
}

__attribute__((constructor)) static void loaded(void)
{
   mark("loaded\n");
}

static int faulty(int fd)
{
   const char *under = getenv("FAULT_UNDER");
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
   const char *slow = getenv("FAULT_SLOW_MS");
   long ms = slow ? atol(slow) : 0;
   if (ms <= 0)
      return 0;
   if (!noted++)
      mark("slowed\n");
   struct timespec t = { ms / 1000, (ms % 1000) * 1000000L };
   return nanosleep(&t, NULL) == 0 ? 0 : -1;
}

/* whether a knob names this call: FAULT_HANG=fsync and the like */
static int knob_is(const char *knob, const char *call)
{
   const char *v = getenv(knob);
   return v && strcmp(v, call) == 0;
}

/* a call that never returns, whatever is sent to the process but SIGKILL */
static void hang(void)
{
   sigset_t all;
   sigfillset(&all);
   sigprocmask(SIG_BLOCK, &all, NULL);
   char line[48];
   snprintf(line, sizeof line, "hung\nhung-pid-%d\n", (int)getpid());   /* so a test can end it */
   mark(line);
   for (;;) {
      struct timespec t = { 1000, 0 };
      nanosleep(&t, NULL);
   }
}

static void hang_if(const char *call, int fd)
{
   if (knob_is("FAULT_HANG", call) && faulty(fd))
      hang();
}

/* the process stops itself where FAULT_STOP says, the first time it
 * gets there; errno as the call left it */
static void stop_if(const char *point, int fd)
{
   static int stopped;
   if (stopped || !knob_is("FAULT_STOP", point) || !faulty(fd))
      return;
   stopped = 1;
   int err = errno;
   char line[48];
   snprintf(line, sizeof line, "stopped\nstopped-pid-%d\n", (int)getpid());
   mark(line);
   raise(SIGSTOP);
   errno = err;
}

/* how many of n bytes written at `at` still fit; -1 with errno set when
 * none does */
static ssize_t room_for(int fd, size_t n, off_t at)
{
   static int noted, shortened;
   if (!faulty(fd))
      return (ssize_t)n;
   if (getenv("FAULT_SHORT_FIRST") && !shortened++ && n > 1) {
      mark("short\n");
      return 1;
   }
   if (wait_slowly() != 0)
      return -1;
   const char *room = getenv("FAULT_ROOM");
   struct stat st;
   if (!room || !room[0] || fstat(fd, &st) != 0)
      return (ssize_t)n;
   size_t over = at < st.st_size ? (size_t)(st.st_size - at) : 0;   /* the file's own bytes */
   if (over >= n)
      return (ssize_t)n;
   long left = atol(room) - written;
   if (left <= 0) {
      if (over > 0)
         return (ssize_t)over;
      if (!noted++)
         mark("refused\n");
      errno = ENOSPC;
      return -1;
   }
   size_t fits = over + (size_t)left;
   return (ssize_t)(fits < n ? fits : n);
}

/* what a write at `at` of `done` bytes grew the file by */
static void count(int fd, off_t at, ssize_t done, off_t size_before)
{
   if (done > 0 && faulty(fd) && at + done > size_before)
      written += at + done - (at > size_before ? at : size_before);
}

static off_t size_of(int fd)
{
   struct stat st;
   return fstat(fd, &st) == 0 ? st.st_size : 0;
}

/* a write or flush under $FAULT_UNDER begins: noted when FAULT_CALLS
 * asks; returns whether it was, for ended() */
static int began(int fd, const char *call)
{
   const char *on = getenv("FAULT_CALLS");
   if (!on || !on[0] || !faulty(fd))
      return 0;
   note_call("began", call);
   return 1;
}

static void ended(int noted, const char *call)
{
   if (!noted)
      return;
   int err = errno;
   note_call("ended", call);
   errno = err;
}

ssize_t write(int fd, const void *buf, size_t n)
{
   static ssize_t (*real)(int, const void *, size_t);
   if (!real)
      real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
   int noted = began(fd, "write");
   off_t at = lseek(fd, 0, SEEK_CUR), before = size_of(fd);
   ssize_t fits = room_for(fd, n, at < 0 ? before : at);
   ssize_t done = fits < 0 ? -1 : real(fd, buf, (size_t)fits);
   count(fd, at < 0 ? before : at, done, before);
   ended(noted, "write");
   if (done > 0)
      stop_if("after-write", fd);
   return done;
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
   static ssize_t (*real)(int, const void *, size_t, off_t);
   if (!real)
      real = (ssize_t (*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
   int noted = began(fd, "pwrite");
   off_t before = size_of(fd);
   ssize_t fits = room_for(fd, n, at);
   ssize_t done = fits < 0 ? -1 : real(fd, buf, (size_t)fits, at);
   count(fd, at, done, before);
   ended(noted, "pwrite");
   if (done > 0)
      stop_if("after-write", fd);
   return done;
}

/* what a 32-bit program built with large files calls (Wine does); the
 * same call as pwrite on a 64-bit system.  A score file is far below 2 GiB,
 * so its offsets fit the room's counts. */
ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t at)
{
   static ssize_t (*real)(int, const void *, size_t, off64_t);
   if (!real)
      real = (ssize_t (*)(int, const void *, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
   int noted = began(fd, "pwrite64");
   off_t before = size_of(fd);
   ssize_t fits = room_for(fd, n, (off_t)at);
   ssize_t done = fits < 0 ? -1 : real(fd, buf, (size_t)fits, at);
   count(fd, (off_t)at, done, before);
   ended(noted, "pwrite64");
   if (done > 0)
      stop_if("after-write", fd);
   return done;
}

int posix_fallocate(int fd, off_t at, off_t len)
{
   static int (*real)(int, off_t, off_t);
   if (!real)
      real = (int (*)(int, off_t, off_t))dlsym(RTLD_NEXT, "posix_fallocate");
   if (faulty(fd) && getenv("FAULT_ROOM")) {
      mark("refused\n");
      return ENOSPC;
   }
   return real(fd, at, len);
}

int fsync(int fd)
{
   static int (*real)(int);
   if (!real)
      real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
   int noted = began(fd, "fsync");
   hang_if("fsync", fd);
   int done = real(fd);
   ended(noted, "fsync");
   return done;
}

ssize_t read(int fd, void *buf, size_t n)
{
   static ssize_t (*real)(int, void *, size_t);
   static int noted;
   if (!real)
      real = (ssize_t (*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
   hang_if("read", fd);
   if (knob_is("FAULT_EIO", "read") && faulty(fd)) {
      if (!noted++)
         mark("eio\n");
      errno = EIO;
      return -1;
   }
   return real(fd, buf, n);
}

int flock(int fd, int how)
{
   static int (*real)(int, int);
   static int noted;
   if (!real)
      real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
   stop_if("before-flock", fd);
   const char *v = getenv("FAULT_FLOCK");
   if (v && v[0] && faulty(fd)) {
      if (!noted++)
         mark("no-lock\n");
      errno = strcmp(v, "ENOLCK") == 0 ? ENOLCK : EOPNOTSUPP;
      return -1;
   }
   int done = real(fd, how);
   stop_if("after-flock", fd);
   return done;
}

pid_t fork(void)
{
   static pid_t (*real)(void);
   static int forks;
   static int refused;
   if (!real)
      real = (pid_t (*)(void))dlsym(RTLD_NEXT, "fork");
   if (knob_is("FAULT_FORK", "EAGAIN")) {
      if (!refused++)
         mark("no-fork\n");
      errno = EAGAIN;
      return -1;
   }
   pid_t pid = real();
   int at, sig;
   const char *v = getenv("FAULT_SIGNAL_AT_FORK");
   if (pid > 0 && v && sscanf(v, "%d:%d", &at, &sig) == 2 && ++forks == at) {
      mark("signalled\n");
      kill(getpid(), sig);
      struct timespec aside = { 0, 300000000L };
      while (nanosleep(&aside, &aside) != 0 && errno == EINTR)
         ;
   }
   return pid;
}

#ifndef FAULTS_FOR_WINE
/* ---- looking at names on a dead disk (FAULT_HANG=path) ---- */

static void hang_on_path(const char *path)
{
   const char *under = getenv("FAULT_UNDER");
   if (knob_is("FAULT_HANG", "path") && under && under[0] && path && strncmp(path, under, strlen(under)) == 0)
      hang();
}

int stat(const char *path, struct stat *st)
{
   static int (*real)(const char *, struct stat *);
   if (!real)
      real = (int (*)(const char *, struct stat *))dlsym(RTLD_NEXT, "stat");
   hang_on_path(path);
   return real(path, st);
}

int lstat(const char *path, struct stat *st)
{
   static int (*real)(const char *, struct stat *);
   if (!real)
      real = (int (*)(const char *, struct stat *))dlsym(RTLD_NEXT, "lstat");
   hang_on_path(path);
   return real(path, st);
}

int access(const char *path, int how)
{
   static int (*real)(const char *, int);
   if (!real)
      real = (int (*)(const char *, int))dlsym(RTLD_NEXT, "access");
   hang_on_path(path);
   return real(path, how);
}

int open(const char *path, int flags, ...)
{
   static int (*real)(const char *, int, ...);
   if (!real)
      real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
   mode_t mode = 0;
   if (flags & (O_CREAT | O_TMPFILE)) {
      va_list ap;
      va_start(ap, flags);
      mode = (mode_t)va_arg(ap, int);
      va_end(ap);
   }
   hang_on_path(path);
   return real(path, flags, mode);
}

SAMPLE *create_sample(int bits, int stereo, int freq, int len)
{
   static SAMPLE *(*real)(int, int, int, int);
   if (!real)
      real = (SAMPLE *(*)(int, int, int, int))dlsym(RTLD_NEXT, "create_sample");
   if (getenv("FAULT_NO_SAMPLE")) {
      mark("no-sample\n");
      errno = ENOMEM;
      return NULL;
   }
   return real(bits, stereo, freq, len);
}

static int keyboard_installed;

int install_keyboard(void)
{
   static int (*real)(void);
   if (!real)
      real = (int (*)(void))dlsym(RTLD_NEXT, "install_keyboard");
   int result = real();
   keyboard_installed = 1;
   return result;
}

BITMAP *create_bitmap(int width, int height)
{
   static BITMAP *(*real)(int, int);
   if (!real)
      real = (BITMAP *(*)(int, int))dlsym(RTLD_NEXT, "create_bitmap");
   const char *size = getenv("FAULT_NO_BITMAP");
   int w, h;
   if (keyboard_installed && size && sscanf(size, "%dx%d", &w, &h) == 2 && w == width && h == height) {
      mark("no-bitmap\n");
      errno = ENOMEM;
      return NULL;
   }
   return real(width, height);
}
#endif
