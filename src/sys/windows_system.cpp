/* windows_system.cpp: the game on Windows.
 *
 * The library's windowed GDI driver opens the window.  The game is a
 * console program, and its console closes with it, so a start-up failure
 * is also shown in a message box, which waits for the player.
 *
 * The ways out, decided once:
 *   Ctrl+C, Ctrl+Break, the console closed
 *                    end the game at once, as a kill does, storing nothing;
 *                    a save under way is stopped and undone first
 *   WM_QUIT to the window's thread, the window gone, the session ending
 *                    one line, status 1, as on Linux; a save under way
 *                    ends first
 * Work on the score's files runs on a thread of its own, with its own copy
 * of its job, which a disk that never answers may hold, but never the
 * game.  No thread can be ended from outside without harm, so a work given
 * up ends by its own deadline, undoing what it began, when its stuck call
 * returns.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro.h>
#include <winalleg.h>
#include <process.h>

#include "files.h"
#include "sys.h"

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
   sys_exit(1);
}

void fail(const char *what)
{
   fail_because(what, allegro_error[0] ? allegro_error : errno ? strerror(errno) : nullptr);
}

/* ---- the file work, on a thread of its own ---- */

/* a work's own: its job's copy follows.  A work given up keeps it for
 * good (the console's handler may still undo it), one that ended is freed */
typedef struct BOUNDED {
   void (*work)(void *);
   unsigned long long job[1];            /* the job's bytes, aligned for any of its fields */
} BOUNDED;

static std::atomic<HANDLE> worker;       /* the thread of the last work, ended or not */
static void (*volatile worker_undo)(void *);
static void *volatile worker_job;
static unsigned int worker_ms;

static unsigned __stdcall run_work(void *arg)
{
   BOUNDED *b = static_cast<BOUNDED *>(arg);
   b->work(b->job);
   return 0;
}

int sys_run_bounded(void (*work)(void *job), void (*undo)(void *job), void *job, size_t size, unsigned int ms)
{
   BOUNDED *b = static_cast<BOUNDED *>(malloc(offsetof(BOUNDED, job) + size));
   HANDLE thread = nullptr;
   worker_undo = nullptr;
   if (b) {
      b->work = work;
      memcpy(b->job, job, size);
      worker_job = b->job;
      worker_ms = ms;
      thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, WORK_STACK, run_work, b, 0, nullptr));
   }
   if (!thread) {                        /* no thread to be had: the work is done here */
      free(b);
      worker_job = job;
      worker_undo = undo;
      work(job);
      worker_undo = nullptr;
      return WORK_ENDED;
   }
   worker_undo = undo;
   if (HANDLE earlier = worker.exchange(thread))
      CloseHandle(earlier);
   int ended = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
   /* what a work given up has done so far: its steps are each stored only
    * once what they describe is in place */
   memcpy(job, b->job, size);
   if (ended) {
      worker_undo = nullptr;
      free(b);
   }
   return ended ? WORK_ENDED : WORK_GIVEN_UP;
}

static int work_running(void)
{
   HANDLE w = worker.load();
   return w && WaitForSingleObject(w, 0) == WAIT_TIMEOUT;
}

/* ---- the ways out ---- */

static HANDLE ending, undone;            /* a console event has come; the save it cut short is undone */
static std::atomic<int> leaving;         /* one thread ends the game, with its status */

/* the thread that is to end the game goes on; any other waits for that end */
static void claim_the_end(void)
{
   if (leaving.exchange(1))
      for (;;)
         Sleep(INFINITE);
}

/* every thread at once, with the status, as a kill does */
[[noreturn]] static void end_now(UINT status)
{
   TerminateProcess(GetCurrentProcess(), status);
   for (;;)
      Sleep(INFINITE);
}

/* Ends the game, whatever happens to the undo: a save stopped inside the
 * system's heap would hold it for good. */
static unsigned __stdcall end_in_time(void *)
{
   WaitForSingleObject(ending, INFINITE);
   WaitForSingleObject(undone, UNDO_MS);
   end_now(STATUS_CONTROL_C_EXIT);
}

/* On the console's own thread.  The work's thread is stopped where it is,
 * so nothing it writes comes after the undo; then the game ends as a kill
 * does, with none of the library's shutdown. */
static BOOL WINAPI on_console_event(DWORD)
{
   SetEvent(ending);
   void (*undo)(void *) = worker_undo;
   if (HANDLE w = worker.load())
      SuspendThread(w);
   if (undo)
      undo(worker_job);
   SetEvent(undone);
   end_now(STATUS_CONTROL_C_EXIT);
}

static std::atomic<int> leaving_normally;
static HWND window;
static HANDLE window_thread;

/* one line from any thread, then status 1; a save under way ends first
 * (within its bound), as it needs no window */
[[noreturn]] static void leave_saying(const char *line)
{
   claim_the_end();
   for (unsigned int waited = 0; work_running() && worker_undo && waited < worker_ms; waited += 10)
      Sleep(10);
   DWORD put;
   WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(strlen(line)), &put, nullptr);
   end_now(1);
}

/* The library's window lives on a thread of its own, which ends on
 * WM_QUIT and takes the window with it.  This thread waits for that. */
static unsigned __stdcall watch_window(void *)
{
   WaitForSingleObject(window_thread, INFINITE);
   if (!leaving_normally.load())
      leave_saying("blockwell: the window was closed\n");
   for (;;)
      Sleep(INFINITE);                   /* never the last thread to end, with a status of its own */
}

/* The session ends (logoff, shutdown): Windows gives a program a few
 * seconds after this message, in which a save under way ends; then the
 * game ends as it does when its window goes. */
static int before_the_library(HWND, UINT message, WPARAM wparam, LPARAM, int *)
{
   if (message == WM_ENDSESSION && wparam)
      leave_saying("blockwell: the session is ending\n");
   return 1;                             /* the library handles every message as it did */
}

/* before the library's shutdown, which ends the window's thread itself */
static void leave_normally(void)
{
   leaving_normally.store(1);
}

/* A process's status is the one its last thread ends with (Wine keeps it
 * so): exit() shuts the library down, whose window thread then ends with
 * 0 beside the main thread, and under Wine 10 on a busy machine an
 * exit(1) gave status 0 in one run of five.  The game ends here by one
 * call that takes every thread with the status, as a kill does; the
 * library's shutdown has nothing to keep (it writes its settings file
 * back only when a setting changed, which the game never does). */
void sys_exit(int status)
{
   claim_the_end();                      /* else the session's end or a closed window says why, and ends it */
   leave_normally();
   fflush(stdout);
   fflush(stderr);
   end_now(static_cast<UINT>(status));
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
   win_set_msg_pre_proc(before_the_library);
   errno = 0;
   if (install_timer() != 0)
      fail("cannot start the timer");
}

void start_window(int width, int height)
{
   errno = 0;
   if (set_gfx_mode(GFX_GDI, width, height, 0, 0) != 0)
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

/* The library's driver copies the picture to the window from a timer
 * thread, 70 times a second.  Wine shows what another thread paints only
 * once the window's own thread handles a message, so the last thing drawn
 * ("Game Over", drawn straight onto the window) could stay unseen.  A
 * repaint request makes the window's own thread paint it. */
void show_what_was_drawn(void)
{
   InvalidateRect(win_get_window(), nullptr, FALSE);
}
