/* platform_unix.cpp: the game on Linux and X11.
 *
 * The library's windowed autodetection opens the window.  Start-up
 * failures are reported here, and here the game takes over the ways out
 * that the library handles badly on X: its own signal handlers can deadlock
 * or dump core, a lost display aborts it, and a window destroyed from
 * outside leaves it waiting for good.
 *
 * The best score's files are reached only through these functions, with a
 * path's bytes as the system gave them (the library would encode a
 * non-ASCII path twice and never find the file), and without /proc, which
 * some containers lack.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <allegro.h>
#include <xalleg.h>

#include <X11/Xatom.h>

#include "platform.h"
#include "../present/present.h"
#include "../../data/blockwell_icon.h"

/* the picture the library gives its window, an XPM; its own unless set
 * before the window opens (the library defines it, its headers do not) */
extern "C" void *allegro_icon;

#define LINK_DEPTH  40                   /* links followed before giving up, as the system does */

const char NEW_FILE_LINE_END[] = "\n";
const char SCORE_PLACE_SAID[] =
   "The best score is kept in the game library's allegro.cfg: beside the game,\n"
   "or ~/allegro.cfg or ~/.allegrorc if one exists.  For an installed copy, or\n"
   "when that file is not the player's to write, it is kept in\n"
   "~/.config/blockwell/allegro.cfg.  See blockwell(6).";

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

/* ---- a save under way, and what a signal must undo of it ---- */

static volatile sig_atomic_t saving;     /* on the main thread */
static volatile sig_atomic_t deadline_passed;

/* a new file being made beside the old one, not yet renamed over it */
static volatile sig_atomic_t temp_live;
static char temp_name[PATH_SIZE + 8];

/* a file being written in place: the room made at its end, then its changed
 * bytes written, then a shorter one cut; a signal in between puts it back
 * as it was, or finishes the cut */
enum { IN_PLACE_NONE, IN_PLACE_GROWING, IN_PLACE_CHANGING, IN_PLACE_WRITTEN };
static volatile sig_atomic_t in_place_step;
static struct {
   int fd;
   const char *old;                      /* the old bytes, from `from` on */
   size_t from, old_len, new_len;
} in_place;

static void undo_unfinished_save(void)
{
   if (temp_live && !strstr(temp_name, "XXXXXX"))
      unlink(temp_name);
   if (in_place_step == IN_PLACE_CHANGING) {
      size_t kept = in_place.old_len < in_place.new_len ? in_place.old_len : in_place.new_len;
      ssize_t ignored = pwrite(in_place.fd, in_place.old + in_place.from, kept - in_place.from,
                               static_cast<off_t>(in_place.from));
      (void)ignored;
   }
   if (in_place_step == IN_PLACE_GROWING || in_place_step == IN_PLACE_CHANGING) {
      int ignored = ftruncate(in_place.fd, static_cast<off_t>(in_place.old_len));
      (void)ignored;
   }
   else if (in_place_step == IN_PLACE_WRITTEN) {
      int ignored = ftruncate(in_place.fd, static_cast<off_t>(in_place.new_len));
      (void)ignored;
   }
}

/* ---- the ways out ---- */

[[noreturn]] static void die_of(int sig)
{
   if (sig == SIGQUIT) {                 /* it would dump core: a way out, not a crash */
      struct rlimit none = { 0, 0 };
      setrlimit(RLIMIT_CORE, &none);
   }
   signal(sig, SIG_DFL);
   raise(sig);                           /* ends the process as that signal does */
   _exit(128 + sig);
}

/* SIGTERM, SIGINT, SIGHUP and SIGQUIT end the game at once, as a kill
 * does, and store nothing; a save they cut short is undone.  The library's
 * own handler would shut the library down first, from whatever thread the
 * signal lands on: with the X connection locked that deadlocks or aborts. */
static void leave_on_signal(int sig)
{
   undo_unfinished_save();
   die_of(sig);
}

static void save_took_too_long(int)
{
   deadline_passed = 1;                  /* the slow call returns EINTR */
}

/* one line from any thread, then status 1; a save needs no display, so one
 * under way ends first (it gives up by itself within SAVE_SECONDS) */
[[noreturn]] static void leave_saying(const char *line)
{
   static int leaving;
   if (__atomic_exchange_n(&leaving, 1, __ATOMIC_SEQ_CST))
      for (;;)
         pause();                        /* another thread is saying it, and ends the game */
   while (saving)
      usleep(10000);
   ssize_t ignored = write(2, line, strlen(line));
   (void)ignored;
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
   for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGQUIT })
      sigaction(sig, &sa, nullptr);
   /* a file-size limit or a pipe's reader gone is a failed write, said,
    * never a death */
   signal(SIGXFSZ, SIG_IGN);
   signal(SIGPIPE, SIG_IGN);
   XSetIOErrorHandler(display_lost);
   XSetErrorHandler(display_error);
}

void begin_save(void)
{
   struct sigaction sa;
   memset(&sa, 0, sizeof sa);
   sa.sa_handler = save_took_too_long;       /* no restart: the waiting call gives up */
   sigemptyset(&sa.sa_mask);
   sigaction(SIGALRM, &sa, nullptr);
   saving = 1;
   deadline_passed = 0;
   struct itimerval deadline = { { 0, 0 }, { SAVE_SECONDS, 0 } };
   setitimer(ITIMER_REAL, &deadline, nullptr);
}

void end_save(void)
{
   struct itimerval off = { { 0, 0 }, { 0, 0 } };
   setitimer(ITIMER_REAL, &off, nullptr);
   saving = 0;
}

/* a call cut short by a signal: try again, unless the save's time is up */
static int try_again(void)
{
   if (errno != EINTR)
      return 0;
   if (deadline_passed) {
      errno = ETIMEDOUT;
      return 0;
   }
   return 1;
}

/* ---- start-up ---- */

void start_library(void)
{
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

/* ---- where the files are ---- */

static int join(char *out, size_t size, const char *folder, const char *sep, const char *name)
{
   int n = snprintf(out, size, "%s%s%s", folder, sep, name);
   return n > 0 && static_cast<size_t>(n) < size;
}

int library_config_files(const char *exe_folder, int installed, PLACE places[MAX_PLACES])
{
   int n = 0;
   const char *env = getenv("ALLEGRO"), *home = getenv("HOME");
   /* the library's own order: beside the executable, $ALLEGRO, the home
    * folder's two names, then the system's two, which are never ours */
   places[n].ours = !installed;
   n += join(places[n].path, PATH_SIZE, exe_folder, "", "allegro.cfg");
   if (env && env[0]) {
      places[n].ours = 1;
      n += join(places[n].path, PATH_SIZE, env, env[strlen(env) - 1] == '/' ? "" : "/", "allegro.cfg");
   }
   if (home && home[0]) {
      places[n].ours = 1;
      n += join(places[n].path, PATH_SIZE, home, "/", "allegro.cfg");
      places[n].ours = 1;
      n += join(places[n].path, PATH_SIZE, home, "/", ".allegrorc");
   }
   places[n].ours = 0;
   n += join(places[n].path, PATH_SIZE, "/etc", "/", "allegro.cfg");
   places[n].ours = 0;
   n += join(places[n].path, PATH_SIZE, "/etc", "/", "allegrorc");
   return n;
}

static char program[PATH_SIZE];

void note_program(const char *argv0)
{
   snprintf(program, sizeof program, "%s", argv0 ? argv0 : "");
}

/* The executable's own path from the system, or, without /proc, from the
 * name it was started by: a path, or a name found on PATH. */
static int executable_path(char *path, size_t size)
{
   ssize_t len = readlink("/proc/self/exe", path, size - 1);
   if (len > 0) {
      path[len] = '\0';
      return 1;
   }
   if (!program[0])
      return 0;
   char found[PATH_SIZE];
   if (strchr(program, '/'))
      snprintf(found, sizeof found, "%s", program);
   else {
      const char *dirs = getenv("PATH");
      found[0] = '\0';
      for (const char *p = dirs ? dirs : ""; *p && !found[0];) {
         const char *colon = strchr(p, ':');
         size_t n = colon ? static_cast<size_t>(colon - p) : strlen(p);
         int len = snprintf(found, sizeof found, "%.*s/%s", static_cast<int>(n ? n : 1), n ? p : ".", program);
         if (len < 0 || static_cast<size_t>(len) >= sizeof found || access(found, X_OK) != 0)
            found[0] = '\0';
         p += n + (colon ? 1 : 0);
      }
   }
   char real[PATH_MAX];
   if (!found[0] || !realpath(found, real) || strlen(real) >= size)
      return 0;
   snprintf(path, size, "%s", real);
   return 1;
}

int executable_folder(char *folder, size_t size)
{
   if (!executable_path(folder, size))
      return 0;
   char *slash = strrchr(folder, '/');
   if (!slash)
      return 0;
   slash[1] = '\0';
   return 1;
}

int installed_copy(const char *exe_folder)
{
#ifdef BLOCKWELL_INSTALL_BINDIR
   if (strcmp(exe_folder, BLOCKWELL_INSTALL_BINDIR "/") == 0)
      return 1;
#endif
   /* the system's own folders, which no game should write to, root's
    * included */
   return strncmp(exe_folder, "/usr/", 5) == 0 || strncmp(exe_folder, "/opt/", 5) == 0
          || access(exe_folder, W_OK) != 0;
}

int user_config_file(char *path, size_t size)
{
   /* XDG_CONFIG_HOME counts only as an absolute path */
   const char *config = getenv("XDG_CONFIG_HOME"), *home = getenv("HOME");
   if (config && config[0] == '/')
      return join(path, size, config, "/", "blockwell/allegro.cfg");
   if (home && home[0])
      return join(path, size, home, "/", ".config/blockwell/allegro.cfg");
   return 0;
}

/* The file a link leads to, through any number of links, a dangling one
 * included: what is written, so that the link stays a link. */
static int follow_links(const char *path, char *final)
{
   char at[PATH_SIZE], target[PATH_SIZE];
   snprintf(at, sizeof at, "%s", path);
   for (int depth = 0; depth < LINK_DEPTH; depth++) {
      ssize_t n = readlink(at, target, sizeof target - 1);
      if (n < 0) {
         if (errno != EINVAL && errno != ENOENT)
            return 0;
         snprintf(final, PATH_SIZE, "%s", at);   /* no link (any more) */
         return 1;
      }
      target[n] = '\0';
      char *slash = strrchr(at, '/');
      if (target[0] == '/' || !slash)
         snprintf(at, sizeof at, "%s", target);
      else {
         slash[1] = '\0';
         char joined[PATH_SIZE];
         if (!join(joined, sizeof joined, at, "", target)) {
            errno = ENAMETOOLONG;
            return 0;
         }
         snprintf(at, sizeof at, "%s", joined);
      }
   }
   errno = ELOOP;
   return 0;
}

static void folder_of(const char *path, char *folder)
{
   snprintf(folder, PATH_SIZE, "%s", path);
   char *slash = strrchr(folder, '/');
   if (!slash)
      snprintf(folder, PATH_SIZE, ".");
   else
      slash[slash == folder ? 1 : 0] = '\0';
}

int file_exists(const char *path)
{
   struct stat st;
   if (lstat(path, &st) != 0)
      return 0;
   if (S_ISLNK(st.st_mode))              /* a dangling link counts: its target can be made */
      return stat(path, &st) != 0 || !S_ISDIR(st.st_mode);
   return !S_ISDIR(st.st_mode);
}

int can_write(const char *path)
{
   char final[PATH_SIZE], folder[PATH_SIZE];
   struct stat st;
   if (!follow_links(path, final))
      return 0;
   if (stat(final, &st) == 0) {
      if (S_ISFIFO(st.st_mode)) {
         /* a pipe takes the score only while something reads it */
         int fd = open(final, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
         if (fd >= 0)
            close(fd);
         return fd >= 0;
      }
      return !S_ISDIR(st.st_mode) && access(final, W_OK) == 0;
   }
   folder_of(final, folder);
   return errno == ENOENT && access(folder, W_OK) == 0;
}

static char chunk[65536];

int read_file(const char *path, TEXT *text)
{
   text_clear(text);
   /* not blocking: a pipe in the file's place must not hang the game */
   int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0)
      return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
   struct stat st;
   if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      return 0;                          /* a folder is no file */
   }
   int ok = 1;
   for (;;) {
      ssize_t got = read(fd, chunk, sizeof chunk);
      if (got < 0 && try_again())
         continue;
      if (got < 0 && errno == EAGAIN)    /* a pipe with nothing in it */
         break;
      if (got <= 0) {
         ok = got == 0;
         break;
      }
      if (!text_append(text, chunk, static_cast<size_t>(got))) {
         errno = ENOMEM;
         ok = 0;
         break;
      }
   }
   int err = errno;
   close(fd);
   errno = err;
   return ok ? 1 : -1;
}

int make_folders_for(const char *path)
{
   char folder[PATH_SIZE];
   snprintf(folder, sizeof folder, "%s", path);
   for (char *p = folder + 1; *p; p++) {
      if (*p != '/')
         continue;
      *p = '\0';
      if (mkdir(folder, 0700) != 0 && errno != EEXIST)
         return 0;
      *p = '/';
   }
   return 1;
}

int lock_folder_of(const char *path)
{
   char final[PATH_SIZE], folder[PATH_SIZE];
   if (!follow_links(path, final))
      return -1;
   folder_of(final, folder);
   int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (fd < 0)
      return -1;
   while (flock(fd, LOCK_EX) != 0) {
      if (try_again())
         continue;
      int err = errno;
      close(fd);
      errno = err;
      if (err == ENOLCK || err == EOPNOTSUPP)
         return -2;                      /* a filesystem without locks: saved unlocked, as before */
      return -1;
   }
   return fd;
}

void unlock_folder(int lock)
{
   if (lock >= 0)
      close(lock);                       /* closing the folder releases the lock */
}

/* ---- writing ---- */

static int write_all(int fd, const char *bytes, size_t n, off_t at, int positioned)
{
   for (size_t done = 0; done < n;) {
      ssize_t put = positioned ? pwrite(fd, bytes + done, n - done, at + static_cast<off_t>(done))
                               : write(fd, bytes + done, n - done);
      if (put < 0 && try_again())
         continue;
      if (put < 0)
         return 0;
      if (put == 0) {
         errno = EIO;
         return 0;
      }
      done += static_cast<size_t>(put);
   }
   return 1;
}

static int give_up(int fd)
{
   int err = errno;
   if (fd >= 0)
      close(fd);
   errno = err;
   return 0;
}

/* A device or a pipe takes the text as the library would write it, but
 * without waiting for a reader. */
static int write_to_stream(const char *path, const TEXT *text)
{
   int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0 || !write_all(fd, text->bytes, text->len, 0, 0))
      return give_up(fd);
   return close(fd) == 0 || errno == EINTR;
}

/* A new file beside the old, synced and renamed over it.  -1: no new file
 * can be made there (the folder forbids it), so the old must be written in
 * place. */
static int replace_by_rename(const char *final, const TEXT *text, mode_t mode, gid_t group)
{
   snprintf(temp_name, sizeof temp_name, "%s.XXXXXX", final);
   temp_live = 1;                        /* from here a signal removes it */
   int fd = mkostemp(temp_name, O_CLOEXEC);
   if (fd < 0) {
      temp_live = 0;
      return errno == EACCES || errno == EPERM ? -1 : 0;
   }
   if (fchmod(fd, mode) != 0 || (group != getegid() && fchown(fd, static_cast<uid_t>(-1), group) != 0)) {
      unlink(temp_name);
      temp_live = 0;
      close(fd);
      return -1;                         /* it could not be made the same as the old */
   }
   int ok = write_all(fd, text->bytes, text->len, 0, 0) && fsync(fd) == 0;
   int err = errno;
   if (close(fd) != 0 && ok) {
      ok = 0;
      err = errno;
   }
   if (ok && rename(temp_name, final) != 0) {
      ok = 0;
      err = errno;
   }
   if (!ok)
      unlink(temp_name);
   temp_live = 0;
   if (!ok) {
      errno = err;
      return 0;
   }
   /* the rename itself reaches the disk with the folder */
   char folder[PATH_SIZE];
   folder_of(final, folder);
   int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (dir >= 0) {
      fsync(dir);
      close(dir);
   }
   return 1;
}

/* The changed bytes written into the file itself, for a file that is not
 * the player's to replace (another player's, or in a folder where no new
 * file can be made).  Room for a longer text is made first, at the end, so
 * a full disk fails before any old byte is touched; a shorter one is cut
 * after.  Any failure puts the old bytes back. */
static int write_in_place(const char *final, const TEXT *old, const TEXT *text, size_t from)
{
   int fd = open(final, O_WRONLY | O_CLOEXEC);
   if (fd < 0)
      return 0;
   in_place.fd = fd;
   in_place.old = old->bytes;
   in_place.from = from;
   in_place.old_len = old->len;
   in_place.new_len = text->len;
   size_t common = old->len < text->len ? old->len : text->len;
   int ok = 1;
   in_place_step = IN_PLACE_GROWING;
   if (text->len > old->len)
      ok = write_all(fd, text->bytes + old->len, text->len - old->len, static_cast<off_t>(old->len), 1);
   if (ok) {
      in_place_step = IN_PLACE_CHANGING;
      ok = write_all(fd, text->bytes + from, common - from, static_cast<off_t>(from), 1);
   }
   if (ok) {
      in_place_step = IN_PLACE_WRITTEN;
      ok = ftruncate(fd, static_cast<off_t>(text->len)) == 0 && fsync(fd) == 0;
   }
   if (!ok) {
      int err = errno;
      in_place_step = IN_PLACE_CHANGING; /* back to the old bytes, whatever was written */
      undo_unfinished_save();
      errno = err;
   }
   in_place_step = IN_PLACE_NONE;
   if (!ok)
      return give_up(fd);
   return close(fd) == 0 || errno == EINTR;
}

int write_file(const char *path, const TEXT *old, const TEXT *text, size_t changed_from)
{
   char final[PATH_SIZE];
   struct stat st;
   if (!follow_links(path, final))
      return 0;
   if (stat(final, &st) != 0) {
      if (errno != ENOENT)
         return 0;
      mode_t mask = umask(0);            /* a new file is made as the player's umask says */
      umask(mask);
      return replace_by_rename(final, text, 0666 & ~mask, getegid()) == 1;
   }
   if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return 0;
   }
   if (!S_ISREG(st.st_mode))
      return write_to_stream(final, text);
   /* a file of the player's own, with no other name, is replaced whole; a
    * rename would take another player's file, or cut a hard link */
   if (st.st_uid == geteuid() && st.st_nlink == 1) {
      int replaced = replace_by_rename(final, text, st.st_mode & 07777, st.st_gid);
      if (replaced >= 0)
         return replaced;
   }
   return write_in_place(final, old, text, changed_from);
}
