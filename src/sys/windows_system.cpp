/* windows_system.cpp: the game on Windows.
 *
 * The library's windowed GDI driver opens the window.  The game is a
 * console program, and its console closes with it, so a start-up failure
 * is also shown in a message box, which waits for the player.
 *
 * The ways out, decided once:
 *   Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown
 *                    end the game at once, as a kill does, storing nothing;
 *                    a save under way is stopped and undone first
 *   WM_QUIT to the window's thread, the window gone
 *                    one line, status 1, as on Linux
 * Work on the score's files runs on a thread of its own, which a disk that
 * never answers may hold, but never the game.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <allegro.h>
#include <winalleg.h>
#include <process.h>

#include "files.h"
#include "sys.h"
#include "../present/present.h"
#include "../save/safe_file.h"

#define UNDO_MS       2000               /* how long a Ctrl+C waits for a save's undo before it ends the game anyway */
#define WORK_STACK    (1u << 20)

/* ---- start-up and its failures ---- */

/* The line goes to the console, which closes with the game, and into a
 * message box the player must answer.  Nothing has been written to a
 * score file at any point where this is called. */
[[noreturn]] static void fail_because(const char *what, const char *why)
{
   char line[512];
   snprintf(line, sizeof line, "%s%s%s", what, why && why[0] ? ": " : "", why ? why : "");
   fprintf(stderr, "blockwell: %s\n", line);
   wchar_t text[512];
   if (!MultiByteToWideChar(CP_UTF8, 0, line, -1, text, 512))
      text[0] = L'\0';
   MessageBoxW(nullptr, text, L"Blockwell", MB_OK | MB_ICONERROR);
   exit(1);
}

void fail(const char *what)
{
   fail_because(what, allegro_error[0] ? allegro_error : errno ? strerror(errno) : nullptr);
}

/* ---- the file work, on a thread of its own ---- */

static std::atomic<HANDLE> worker;       /* the thread doing file work; null when none */
static std::atomic<HANDLE> stuck;        /* one that outlived its bound, still running */

typedef struct BOUNDED {
   void (*work)(void *arg, SINK *put, void *to);
   void *arg;
   SINK *collect;
   void *to;
   CRITICAL_SECTION lock;                /* over what follows and every collect() */
   int abandoned, done;
} BOUNDED;

/* what the work hands over reaches the caller while it still waits */
static void put_while_waited(void *to, const void *bytes, size_t n)
{
   BOUNDED *b = static_cast<BOUNDED *>(to);
   EnterCriticalSection(&b->lock);
   if (!b->abandoned)
      b->collect(b->to, bytes, n);
   LeaveCriticalSection(&b->lock);
}

static void free_bounded(BOUNDED *b)
{
   DeleteCriticalSection(&b->lock);
   delete b;
}

static unsigned __stdcall run_work(void *arg)
{
   BOUNDED *b = static_cast<BOUNDED *>(arg);
   b->work(b->arg, put_while_waited, b);
   EnterCriticalSection(&b->lock);
   b->done = 1;
   int gone = b->abandoned;
   LeaveCriticalSection(&b->lock);
   if (gone)
      free_bounded(b);                   /* the caller stopped waiting: its record is this thread's to free */
   return 0;
}

int sys_run_bounded(void (*work)(void *arg, SINK *put, void *to), void *arg, SINK *collect, void *to,
                    unsigned int ms)
{
   /* the work's state is the process's: a second run never starts while
    * an earlier one that outlived its bound may still touch it */
   if (HANDLE earlier = stuck.load()) {
      if (WaitForSingleObject(earlier, ms) != WAIT_OBJECT_0) {
         errno = ETIMEDOUT;
         return 0;
      }
      stuck.store(nullptr);
      CloseHandle(earlier);
   }
   BOUNDED *b = new BOUNDED;
   b->work = work;
   b->arg = arg;
   b->collect = collect;
   b->to = to;
   b->abandoned = b->done = 0;
   InitializeCriticalSection(&b->lock);
   fflush(stderr);
   HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, WORK_STACK, run_work, b, 0, nullptr));
   if (!thread) {
      int err = errno;
      free_bounded(b);
      errno = err ? err : EAGAIN;
      return 0;
   }
   worker.store(thread);
   int ended = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
   worker.store(nullptr);
   if (ended) {
      CloseHandle(thread);
      free_bounded(b);
      return 1;
   }
   /* stuck in a call that does not return: left to end when the disk
    * answers; the game goes on without it */
   EnterCriticalSection(&b->lock);
   b->abandoned = 1;
   int finished = b->done;
   LeaveCriticalSection(&b->lock);
   if (finished) {                       /* it ended just then: all it found came */
      CloseHandle(thread);
      free_bounded(b);
      return 1;
   }
   stuck.store(thread);
   errno = ETIMEDOUT;
   return 0;
}

/* ---- the ways out ---- */

static HANDLE ending, undone;            /* a console event has come; the save it cut short is undone */

/* Ends the game, whatever happens to the undo: a save stopped inside the
 * system's heap would hold it for good. */
static unsigned __stdcall end_in_time(void *)
{
   WaitForSingleObject(ending, INFINITE);
   WaitForSingleObject(undone, UNDO_MS);
   TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
   return 0;
}

/* On the console's own thread.  The file work is stopped where it is (a
 * save, or one that outlived its bound), so nothing it writes comes after
 * the undo; then the game ends as a kill does, with none of the library's
 * shutdown. */
static BOOL WINAPI on_console_event(DWORD)
{
   SetEvent(ending);
   for (HANDLE w : { worker.load(), stuck.load() })
      if (w)
         SuspendThread(w);
   undo_unfinished_save();
   SetEvent(undone);
   TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
   return TRUE;
}

static std::atomic<int> leaving_normally;
static HWND window;
static HANDLE window_thread;

/* one line from any thread, then status 1; a save under way ends first
 * (within its deadline), as it needs no window */
[[noreturn]] static void leave_saying(const char *line)
{
   static std::atomic<int> leaving;
   if (leaving.exchange(1))
      for (;;)
         Sleep(INFINITE);                /* another thread is saying it, and ends the game */
   for (int waited = 0; worker.load() && waited < (SAVE_SECONDS + 2) * 1000; waited += 10)
      Sleep(10);
   DWORD put;
   WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(strlen(line)), &put, nullptr);
   TerminateProcess(GetCurrentProcess(), 1);
   for (;;)
      Sleep(INFINITE);
}

/* The library's window lives on a thread of its own, which ends on
 * WM_QUIT and takes the window with it.  This thread waits for that. */
static unsigned __stdcall watch_window(void *)
{
   WaitForSingleObject(window_thread, INFINITE);
   if (!leaving_normally.load())
      leave_saying("blockwell: the window was closed\n");
   return 0;
}

/* before the library's shutdown, which ends the window's thread itself */
static void leave_normally(void)
{
   leaving_normally.store(1);
}

void check_window(void)
{
   if (window && !IsWindow(window) && !leaving_normally.load())
      leave_saying("blockwell: the window was closed\n");
}

/* ---- start-up ---- */

void start_process(const char *argv0)
{
   sys_note_program(argv0);
}

void start_library(void)
{
   /* allegro_init() would read allegro.cfg beside the .exe itself, whole,
    * through a path it cannot always spell: a name no Windows file can
    * have keeps it from looking.  The game hands it the file's text once
    * it has read it safely. */
   set_config_file("<no file>");
   errno = 0;
   if (allegro_init() != 0)
      fail_because("cannot start the game library", allegro_error[0] ? allegro_error : "the library gave no reason");
   ending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
   undone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
   HANDLE ender = ending && undone
                  ? reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 64 * 1024, end_in_time, nullptr, 0, nullptr))
                  : nullptr;
   if (ender)
      CloseHandle(ender);
   /* after the library's own, so this one is asked first */
   SetConsoleCtrlHandler(on_console_event, TRUE);
   errno = 0;
   if (install_timer() != 0)
      fail("cannot start the timer");
}

void start_window(void)
{
   errno = 0;
   if (set_gfx_mode(GFX_GDI, WINDOW_W, WINDOW_H, 0, 0) != 0)
      fail("cannot open the window");
   /* the game's colours are the default palette's indices: on an 8-bit
    * desktop nothing else gives the window that palette, and the greys
    * come out black */
   if (bitmap_color_depth(screen) == 8)
      set_palette(default_palette);
   atexit(leave_normally);               /* runs before the library's shutdown, registered earlier */
   window = win_get_window();
   DWORD id = window ? GetWindowThreadProcessId(window, nullptr) : 0;
   window_thread = id ? OpenThread(SYNCHRONIZE, FALSE, id) : nullptr;
   HANDLE watcher = window_thread
                    ? reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 64 * 1024, watch_window, nullptr, 0, nullptr))
                    : nullptr;
   if (watcher)
      CloseHandle(watcher);
}

void start_keyboard(void)
{
   errno = 0;
   if (install_keyboard() != 0)
      fail("cannot install the keyboard");
}

/* The library's driver copies the picture to the window from a timer
 * thread, 70 times a second.  Wine shows what another thread paints only
 * once the window's own thread handles a message, so the last thing drawn
 * ("Game Over", drawn straight onto the window) could stay unseen.  A
 * repaint request makes the window's own thread paint it. */
void show_what_was_drawn(void)
{
   InvalidateRect(win_get_window(), nullptr, FALSE);
}
