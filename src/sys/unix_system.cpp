/* unix_system.cpp: the game on Linux and X11.
 *
 * The library's windowed autodetection opens the window.  Start-up
 * failures are reported here, and here the game takes over the ways out
 * that the library handles badly on X: its own signal handlers can deadlock
 * or dump core, a lost display aborts it, and a window destroyed from
 * outside leaves it waiting for good.  Work on the score's files runs in a
 * child process, which a disk that never answers may hold, but never the
 * game.
 *
 * What each signal does, decided once:
 *   TERM, INT, HUP          end the game at once, as a kill does, storing nothing
 *   QUIT, TRAP, SYS, XCPU   the same, without a core file: ways out sent from
 *                           outside (XCPU: a CPU-time limit), said in one line
 *                           but for QUIT
 *   XFSZ, PIPE              ignored: the write fails instead, and that is said
 *   SEGV, BUS, ILL, FPE,    the game's own faults: they keep their default, a
 *   ABRT                    core where the player allows one
 * Every one of them first undoes a save it cuts short.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <xalleg.h>

#include <X11/Xatom.h>

#include "files.h"
#include "sys.h"
#include "../present/present.h"
#include "../save/safe_file.h"
#include "../../data/blockwell_icon.h"

/* the picture the library gives its window, an XPM; its own unless set
 * before the window opens (the library defines it, its headers do not) */
extern "C" void *allegro_icon;

#define CHILD_END_MS  3000               /* how long a signal waits for the file work to undo itself */

/* the signals that end the game at once, from outside */
static const int ways_out[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU };

/* those, and the deadline's alarm, which must cut the main thread's wait
 * short: the library's threads never take them */
static void main_thread_signals(sigset_t *set)
{
   sigemptyset(set);
   for (int sig : ways_out)
      sigaddset(set, sig);
   sigaddset(set, SIGALRM);
}

/* ---- start-up and its failures ---- */

/* One line naming what failed and the best reason known.  Nothing has been
 * written to a score file at any point where this is called, so leaving
 * here loses nothing. */
[[noreturn]] static void fail_because(const char *what, const char *why)
{
   fprintf(stderr, "blockwell: %s%s%s\n", what, why && why[0] ? ": " : "", why ? why : "");
   exit(1);
}

void fail(const char *what)
{
   fail_because(what, allegro_error[0] ? allegro_error : errno ? strerror(errno) : nullptr);
}

/* Why allegro_init() failed.  It leaves no words of its own, and on X its
 * errno is that of the connection, so "no display" is said only when the
 * display really cannot be reached; a lack of memory is said as such. */
static const char *why_library_failed(int err)
{
   static char reason[256];
   const char *display = getenv("DISPLAY");
   if (err != ENOMEM) {
      if (!display || !display[0])
         return "no display (DISPLAY is not set)";
      Display *d = XOpenDisplay(nullptr);
      if (!d) {
         snprintf(reason, sizeof reason, "no display at %s", display);
         return reason;
      }
      XCloseDisplay(d);
   }
   if (allegro_error[0])
      return allegro_error;
   return err ? strerror(err) : "the library gave no reason";
}

/* ---- the file work, in a child process ---- */

static std::atomic<pid_t> worker;        /* the child doing file work; 0 when none (and in the child) */

static void put_to_pipe(void *to, const void *bytes, size_t n)
{
   int fd = *static_cast<int *>(to);
   const char *p = static_cast<const char *>(bytes);
   while (n > 0) {
      ssize_t put = write(fd, p, n);
      if (put < 0 && errno == EINTR)
         continue;
      if (put <= 0)
         return;                         /* the game gave up waiting */
      p += put;
      n -= static_cast<size_t>(put);
   }
}

int sys_run_bounded(void (*work)(void *arg, SINK *put, void *to), void *arg, SINK *collect, void *to,
                    unsigned int ms)
{
   int fds[2];
   if (pipe2(fds, O_CLOEXEC) != 0)
      return 0;
   fflush(stderr);
   /* A signal that ends the game waits until the child is known, so that
    * it reaches the child, which undoes its work: else a child that ran
    * ahead would go on writing after the game had gone. */
   sigset_t ending, was;
   main_thread_signals(&ending);
   sigdelset(&ending, SIGALRM);
   pthread_sigmask(SIG_BLOCK, &ending, &was);
   /* The library's background thread, which mallocs as it handles input
    * and sound, waits while the process forks: a child born while it held
    * an allocator's lock would wait for that lock for good.  (glibc's own
    * malloc takes care of itself; a sanitizer's does not.) */
   if (_unix_bg_man)
      _unix_bg_man->disable_interrupts();
   pid_t pid = fork();
   if (pid > 0)
      worker.store(pid);
   if (pid != 0 && _unix_bg_man)
      _unix_bg_man->enable_interrupts();
   pthread_sigmask(SIG_SETMASK, &was, nullptr);
   if (pid < 0) {
      int err = errno;
      close(fds[0]);
      close(fds[1]);
      errno = err;
      return 0;
   }
   if (pid == 0) {
      /* here a signal undoes this work itself; _exit, never the library's
       * shutdown, which is the game's */
      worker.store(0);
      close(fds[0]);
      work(arg, put_to_pipe, &fds[1]);
      fflush(stderr);
      _exit(0);
   }
   close(fds[1]);
   char bytes[65536];
   int ended = 0;
   sys_begin_deadline(ms);
   for (;;) {
      struct pollfd p = { fds[0], POLLIN, 0 };
      int ready = poll(&p, 1, -1);
      if (ready < 0 && errno == EINTR && !sys_deadline_passed())
         continue;
      if (ready <= 0)
         break;
      ssize_t got = read(fds[0], bytes, sizeof bytes);
      if (got < 0 && errno == EINTR && !sys_deadline_passed())
         continue;
      if (got <= 0) {
         ended = got == 0;
         break;
      }
      collect(to, bytes, static_cast<size_t>(got));
   }
   sys_end_deadline();
   close(fds[0]);
   int status = 0;
   if (ended)
      ended = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
   else {
      /* stuck in a call the system cannot cut short: it is left to end
       * when the disk answers; the game goes on without it */
      kill(pid, SIGKILL);
      waitpid(pid, &status, WNOHANG);
      errno = ETIMEDOUT;
   }
   worker.store(0);
   return ended;
}

/* ---- the ways out ---- */

static int dumps_core(int sig)
{
   return sig == SIGQUIT || sig == SIGTRAP || sig == SIGSYS || sig == SIGXCPU;
}

[[noreturn]] static void die_of(int sig)
{
   if (dumps_core(sig)) {                /* a way out, not a crash */
      struct rlimit none = { 0, 0 };
      setrlimit(RLIMIT_CORE, &none);
   }
   signal(sig, SIG_DFL);
   sigset_t just;
   sigemptyset(&just);
   sigaddset(&just, sig);
   pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
   raise(sig);                           /* ends the process as that signal does */
   _exit(128 + sig);
}

static void say(const char *line)
{
   ssize_t ignored = write(2, line, strlen(line));
   (void)ignored;
}

/* The file work ends first, undoing what it had begun (the signal goes on
 * to it), so the file is as it was, or holds the new score whole. */
static void end_file_work_first(int sig)
{
   pid_t child = worker.load();
   if (child > 0) {
      kill(child, sig == SIGXCPU ? SIGTERM : sig);
      for (int waited = 0; waited < CHILD_END_MS && waitpid(child, nullptr, WNOHANG) == 0; waited += 10) {
         struct timespec t = { 0, 10000000L };
         nanosleep(&t, nullptr);
      }
   }
   undo_unfinished_save();
}

/* The game ends at once, as a kill does, and stores nothing.  The
 * library's own handler would shut the library down first, from whatever
 * thread the signal lands on: with the X connection locked that deadlocks
 * or aborts. */
static void leave_on_signal(int sig)
{
   end_file_work_first(sig);
   if (sig == SIGXCPU)
      say("blockwell: the CPU time limit was reached\n");
   else if (sig == SIGTRAP || sig == SIGSYS)
      say(sig == SIGTRAP ? "blockwell: ended by a trap signal\n" : "blockwell: ended by a bad system call signal\n");
   die_of(sig);
}

#if !defined(__SANITIZE_ADDRESS__)
/* the game's own fault: the file put right, then the default, a core
 * where the player allows one */
static void crashed(int sig)
{
   end_file_work_first(sig);
   signal(sig, SIG_DFL);
   raise(sig);
}
#endif

/* one line from any thread, then status 1; the file work needs no
 * display, so it ends first (within its deadline) */
[[noreturn]] static void leave_saying(const char *line)
{
   static int leaving;
   if (__atomic_exchange_n(&leaving, 1, __ATOMIC_SEQ_CST))
      for (;;)
         pause();                        /* another thread is saying it, and ends the game */
   for (int waited = 0; worker.load() > 0 && waited < (SAVE_SECONDS + 2) * 1000; waited += 10)
      usleep(10000);
   say(line);
   _exit(1);
}

/* Xlib calls this from whichever thread finds the display gone.  Xlib's own
 * handler would exit() through the library's shutdown, which then aborts
 * talking to the dead connection. */
static int display_lost(Display *)
{
   leave_saying("blockwell: lost the connection to the display\n");
}

/* the game's own look at its window, on a connection of its own */
static Display *watcher;
static volatile sig_atomic_t window_gone;

/* Any error on the library's connection means its window is gone or
 * broken (Xlib's handler would print six lines and leave through the
 * library's shutdown); on the watcher's, that the window has gone. */
static int display_error(Display *d, XErrorEvent *e)
{
   if (d == watcher) {
      window_gone = 1;
      return 0;
   }
   if (e->error_code == BadWindow || e->error_code == BadDrawable)
      leave_saying("blockwell: the window was closed\n");
   static char line[80];
   snprintf(line, sizeof line, "blockwell: the display refused a request (X error %d)\n", e->error_code);
   leave_saying(line);
}

void check_window(void)
{
   if (_xwin.wm_window == None)
      return;                            /* no window of the library's yet */
   if (!watcher)
      watcher = XOpenDisplay(nullptr);
   if (!watcher)
      return;
   XWindowAttributes attributes;
   XGetWindowAttributes(watcher, _xwin.wm_window, &attributes);   /* a round trip: an error comes back at once */
   if (window_gone)
      leave_saying("blockwell: the window was closed\n");
}

static void take_over_the_ways_out(void)
{
   struct sigaction sa;
   memset(&sa, 0, sizeof sa);
   sa.sa_handler = leave_on_signal;
   sa.sa_flags = SA_RESTART | SA_NODEFER;    /* unblocked, so die_of() can re-raise it */
   sigemptyset(&sa.sa_mask);
   for (int sig : ways_out)
      sigaction(sig, &sa, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
   /* a sanitizer reports these itself */
   sa.sa_handler = crashed;
   sa.sa_flags = SA_NODEFER;
   for (int sig : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
      sigaction(sig, &sa, nullptr);
#endif
   /* a file-size limit or a pipe's reader gone is a failed write, said,
    * never a death */
   signal(SIGXFSZ, SIG_IGN);
   signal(SIGPIPE, SIG_IGN);
   XSetIOErrorHandler(display_lost);
   XSetErrorHandler(display_error);
   /* only the main thread takes them from here: the library's threads
    * were started with them blocked */
   sigset_t set;
   main_thread_signals(&set);
   pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

/* ---- start-up ---- */

void start_process(const char *argv0)
{
   /* Descriptors 0, 1 and 2 exist before anything is opened: a launcher
    * that closed one would have the display's connection take its place,
    * and the sound library's messages written into it. */
   for (int fd = 0; fd <= 2; fd++)
      if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
         _exit(1);
   sys_note_program(argv0);
   /* the library's threads, started from here on, never take a signal
    * meant to end the game: the main thread does */
   sigset_t set;
   main_thread_signals(&set);
   pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_library(void)
{
   /* allegro_init() would read the first configuration file of its own
    * order itself, whole and unbounded: a 2 GiB file, or a disk that never
    * answers, would hold the start before any window.  A file that can
    * never exist keeps it from looking; the settings of the player's file
    * are handed over from memory once the game has read it safely. */
   set_config_file("/dev/null/blockwell.cfg");
   errno = 0;
   if (allegro_init() != 0)
      fail_because("cannot start the game library", why_library_failed(errno));
   take_over_the_ways_out();          /* after the library has installed its own */
   errno = 0;
   /* without a timer driver rest() hardly waits on Linux, and rest(50) is
    * the game's clock: a game without it would race to its end */
   if (install_timer() != 0)
      fail("cannot start the timer");
}

/* The window's own picture, as the desktop's big icons show it too: the
 * library's hint, and _NET_WM_ICON, which docks and task switchers read. */
static void show_icon(void)
{
   XLOCK();
   XChangeProperty(_xwin.display, _xwin.wm_window, XInternAtom(_xwin.display, "_NET_WM_ICON", False), XA_CARDINAL,
                   32, PropModeReplace, reinterpret_cast<const unsigned char *>(blockwell_argb),
                   sizeof blockwell_argb / sizeof blockwell_argb[0]);
   XFlush(_xwin.display);
   XUNLOCK();
}

void start_window(void)
{
   /* The class docks and task switchers tie the window to the desktop
    * entry by, and the icon.  The library gave its window its own when it
    * made it, in allegro_init(): it gives them again, ours now, while the
    * window is not yet shown.  The title stays the library's, the
    * executable's name. */
   xwin_set_window_name("blockwell", "Blockwell");
   allegro_icon = const_cast<char **>(blockwell_xpm);
   XLOCK();
   (*_xwin_window_defaultor)();
   XUNLOCK();
   errno = 0;
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, WINDOW_W, WINDOW_H, 0, 0) != 0)
      fail("cannot open the window");
   show_icon();
}

void start_keyboard(void)
{
   errno = 0;
   if (install_keyboard() != 0)
      fail("cannot install the keyboard");
}

void show_what_was_drawn(void)
{
   /* the library's background thread shows every draw by itself on X */
}
