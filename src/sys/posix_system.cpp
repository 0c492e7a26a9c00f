/* posix_system.cpp: the game's process on Linux and other POSIX systems:
 * its streams, the work a disk may hold, and the ways out.
 *
 * Work on the score's files runs in a child process that shares nothing
 * with the game but the job it was given, in memory of its own that the
 * game reads once the work has ended or been given up.  A disk that never
 * answers may hold that child, but never the game.
 *
 * What each signal does, decided once:
 *   TERM, INT, HUP          end the game at once, as a kill does, storing nothing
 *   QUIT, TRAP, SYS, XCPU   the same, without a core file: ways out sent from
 *                           outside (XCPU: a CPU-time limit), said in one line
 *                           but for QUIT
 *   XFSZ, PIPE              ignored: the write fails instead, and that is said
 *   SEGV, BUS, ILL, FPE,    the game's own faults: they keep their default, a
 *   ABRT                    core where the player allows one
 * Every one of them first has the file work undo what it began.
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
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include "files.h"
#include "posix.h"
#include "sys.h"

#define CHILD_END_MS  3000               /* how long a signal waits for the file work to undo itself */
#define UNDO_MS       1000               /* how long a work given up has to undo itself */
#define WAIT_SLICE_MS 100                /* no wait runs longer before the wall's clock is read again */

/* the signals that end the game at once, from outside */
static const int ways_out[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU };

static void block_ways_out(int how, sigset_t *was)
{
   sigset_t set;
   sigemptyset(&set);
   for (int sig : ways_out)
      sigaddset(&set, sig);
   pthread_sigmask(how, &set, was);
}

/* ---- start-up and its failures ---- */

/* One line naming what failed and the best reason known.  Nothing has been
 * written to a score file at any point where this is called, so leaving
 * here loses nothing. */
void fail_because(const char *what, const char *why)
{
   fprintf(stderr, "blockwell: %s%s%s\n", what, why && why[0] ? ": " : "", why ? why : "");
   exit(1);
}

void fail(const char *what)
{
   fail_because(what, allegro_error[0] ? allegro_error : errno ? strerror(errno) : nullptr);
}

void sys_exit(int status)
{
   exit(status);                         /* the library shuts down at exit */
}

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
   block_ways_out(SIG_BLOCK, nullptr);
}

/* ---- the file work ---- */

static std::atomic<pid_t> worker;        /* the child doing file work; 0 when none (and in the child) */
static unsigned int worker_ms;           /* its bound */
/* a work running in this very process: the child's own, or the game's
 * where no child could be made; a signal undoes it here */
static void (*volatile here_undo)(void *);
static void *volatile here_job;
static volatile sig_atomic_t in_work_child;

static void undo_here(void)
{
   void (*undo)(void *) = here_undo;
   here_undo = nullptr;
   if (undo)
      undo(here_job);
}

static int run_here(void (*work)(void *), void (*undo)(void *), void *job)
{
   here_job = job;
   here_undo = undo;
   work(job);
   here_undo = nullptr;
   return WORK_ENDED;
}

/* In the child: it dies with the game, and holds none of the game's
 * descriptors (the display's connection, a sound device, its streams),
 * only `alive`, whose end the game waits on.  It begins only once the game
 * says so over `alive`: by then the game knows it, and a signal that came
 * in the meantime has reached it first. */
enum { ALIVE_FD = 3 };                   /* the child's end of `alive`, past its streams */

static void become_the_work(int alive, pid_t game)
{
   worker.store(0);
   in_work_child = 1;
   prctl(PR_SET_PDEATHSIG, SIGKILL);
   if (getppid() != game)
      _exit(1);                          /* the game died before that was set */
   if (alive != ALIVE_FD && dup2(alive, ALIVE_FD) != ALIVE_FD)
      _exit(1);
   close_range(ALIVE_FD + 1, ~0U, 0);
   int null = open("/dev/null", O_RDWR);
   if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
      _exit(1);
   close(null);
}

static void wait_for_the_word(void)
{
   char go;
   ssize_t got;
   while ((got = read(ALIVE_FD, &go, 1)) < 0 && errno == EINTR)
      ;
   if (got != 1)
      _exit(1);                          /* the game ended first */
}

/* whether the child ended within ms: its end closes `alive` */
static int ended_within(pid_t pid, int alive, unsigned int ms, int *status)
{
   unsigned long long until = sys_now_ms() + ms;
   for (unsigned long long now; (now = sys_now_ms()) < until;) {
      struct pollfd p = { alive, POLLIN, 0 };
      unsigned long long left = until - now;
      /* a clock made to run faster (the tests' faketime) shortens this
       * wait, never the bound: the wall's clock above decides */
      if (poll(&p, 1, static_cast<int>(left < WAIT_SLICE_MS ? left : WAIT_SLICE_MS)) > 0)
         return waitpid(pid, status, 0) == pid;
   }
   return 0;
}

int sys_run_bounded(void (*work)(void *job), void (*undo)(void *job), void *job, size_t size, unsigned int ms)
{
   int fds[2];
   void *shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
   if (shared == MAP_FAILED)
      return run_here(work, undo, job);
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      munmap(shared, size);
      return run_here(work, undo, job);
   }
   memcpy(shared, job, size);
   /* A signal that ends the game waits, blocked, until the child is
    * known, so that it reaches the child.  The library's background
    * thread, which mallocs as it handles input and sound, waits while the
    * process forks: a child born while it held an allocator's lock would
    * wait for that lock for good (a sanitizer's allocator does not take
    * care of itself as glibc's does). */
   sigset_t was;
   block_ways_out(SIG_BLOCK, &was);
   if (_unix_bg_man)
      _unix_bg_man->disable_interrupts();
   pid_t game = getpid(), pid = fork();
   if (pid == 0) {
      become_the_work(fds[1], game);
      block_ways_out(SIG_UNBLOCK, nullptr);   /* the game's handlers, if it has them yet, undo the work here */
      wait_for_the_word();
      run_here(work, undo, shared);
      _exit(0);                          /* never the library's shutdown, which is the game's */
   }
   if (_unix_bg_man)
      _unix_bg_man->enable_interrupts();
   if (pid > 0) {
      worker_ms = ms;
      worker.store(pid);
   }
   pthread_sigmask(SIG_SETMASK, &was, nullptr);   /* a signal held back ends the child here */
   close(fds[1]);
   if (pid > 0)
      send(fds[0], "g", 1, MSG_NOSIGNAL);
   if (pid < 0) {                        /* no child to be had: the work is done here */
      close(fds[0]);
      munmap(shared, size);
      return run_here(work, undo, job);
   }
   int status = 0, result = WORK_ENDED;
   if (!ended_within(pid, fds[0], ms, &status)) {
      /* stuck: asked to undo what it began (a stopped child too), and
       * killed if it cannot even do that */
      kill(pid, SIGTERM);
      kill(pid, SIGCONT);
      if (!ended_within(pid, fds[0], UNDO_MS, &status))
         kill(pid, SIGKILL);
      result = WORK_GIVEN_UP;
   }
   else if (WIFSIGNALED(status))
      result = WTERMSIG(status);
   worker.store(0);
   close(fds[0]);
   memcpy(job, shared, size);
   munmap(shared, size);
   return result;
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
   if (in_work_child)
      return;                            /* the game alone speaks */
   ssize_t ignored = write(2, line, strlen(line));
   (void)ignored;
}

/* The file work ends first, undoing what it had begun, so the file is as
 * it was, or holds the new score whole. */
static void end_file_work_first(void)
{
   pid_t child = worker.load();
   if (child > 0) {
      kill(child, SIGTERM);
      kill(child, SIGCONT);
      for (int waited = 0; waited < CHILD_END_MS && waitpid(child, nullptr, WNOHANG) == 0; waited += 10) {
         struct timespec t = { 0, 10000000L };
         nanosleep(&t, nullptr);
      }
   }
   undo_here();
}

/* The game ends at once, as a kill does, and stores nothing.  The
 * library's own handler would shut the library down first, from whatever
 * thread the signal lands on: with the X connection locked that deadlocks
 * or aborts. */
static void leave_on_signal(int sig)
{
   end_file_work_first();
   if (sig == SIGXCPU)
      say("blockwell: the CPU time limit was reached\n");
   else if (sig == SIGTRAP || sig == SIGSYS)
      say(sig == SIGTRAP ? "blockwell: ended by a trap signal\n" : "blockwell: ended by a bad system call signal\n");
   die_of(sig);
}

void leave_saying(const char *line)
{
   static int leaving;
   if (__atomic_exchange_n(&leaving, 1, __ATOMIC_SEQ_CST))
      for (;;)
         pause();                        /* another thread is saying it, and ends the game */
   for (unsigned int waited = 0; worker.load() > 0 && waited < worker_ms + UNDO_MS; waited += 10)
      usleep(10000);                     /* the file work needs no display: it ends first */
   say(line);
   _exit(1);
}

void take_over_the_ways_out(void)
{
   struct sigaction sa;
   memset(&sa, 0, sizeof sa);
   sa.sa_handler = leave_on_signal;
   sa.sa_flags = SA_RESTART | SA_NODEFER;    /* unblocked, so die_of() can re-raise it */
   sigemptyset(&sa.sa_mask);
   for (int sig : ways_out)
      sigaction(sig, &sa, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
   /* a sanitizer reports these itself.  The game's own faults end the
    * same way: the file put right, then the default, a core where the
    * player allows one (die_of() keeps it for them) */
   sa.sa_flags = SA_NODEFER;
   for (int sig : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
      sigaction(sig, &sa, nullptr);
#endif
   /* a file-size limit or a pipe's reader gone is a failed write, said,
    * never a death */
   signal(SIGXFSZ, SIG_IGN);
   signal(SIGPIPE, SIG_IGN);
   /* only the main thread takes them from here: the library's threads
    * were started with them blocked */
   block_ways_out(SIG_UNBLOCK, nullptr);
}
