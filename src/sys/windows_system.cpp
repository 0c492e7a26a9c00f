/* platform_windows.cpp: the game on Windows.
 *
 * The library's windowed GDI driver opens the window.  The game is a
 * console program, and its console closes with it, so a start-up failure
 * is also shown in a message box.
 *
 * Paths are UTF-8 in the game and reach the system through its wide
 * character calls, so any user name, any folder name in any script works;
 * the library, which converts paths through the ANSI code page, is never
 * handed one: it takes its configuration from memory.  Nothing of the
 * game's goes into TEMP.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro.h>
#include <winalleg.h>
#include <shlobj.h>

#include "platform.h"
#include "../present/present.h"

#define WIDE_SIZE   32768                /* the longest path the system takes, in characters */
#define LOCK_TRY_MS 50                   /* between tries at a folder another copy holds */

const char NEW_FILE_LINE_END[] = "\r\n";
const char SCORE_PLACE_SAID[] =
   "The best score is kept in allegro.cfg beside blockwell.exe; when that folder\n"
   "cannot be written (Program Files, say), in %APPDATA%\\Blockwell\\allegro.cfg.\n"
   "See README.txt.";

/* ---- paths ---- */

static wchar_t wide[WIDE_SIZE], wide2[WIDE_SIZE];

static int to_wide(const char *utf8, wchar_t *out)
{
   return MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, WIDE_SIZE) > 0;
}

static int to_utf8(const wchar_t *in, char *out, size_t size)
{
   return WideCharToMultiByte(CP_UTF8, 0, in, -1, out, static_cast<int>(size), nullptr, nullptr) > 0;
}

/* errno for what the system said went wrong */
static int failed_with(DWORD error)
{
   switch (error) {
   case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
   case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: errno = EACCES; break;
   case ERROR_WRITE_PROTECT: errno = EROFS; break;
   case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
   case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
   case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
   default: errno = EIO; break;
   }
   return 0;
}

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

void note_program(const char *)
{
   /* the system always says where the executable is */
}

/* ---- a save under way, and what a signal must undo of it ---- */

static volatile sig_atomic_t saving;
static volatile sig_atomic_t temp_live;
static wchar_t temp_name[WIDE_SIZE];

static void leave_on_signal(int sig)
{
   if (temp_live)
      DeleteFileW(temp_name);
   signal(sig, SIG_DFL);
   raise(sig);
   _exit(128 + sig);
}

void begin_save(void)
{
   saving = 1;
}

void end_save(void)
{
   saving = 0;
}

void start_library(void)
{
   errno = 0;
   if (allegro_init() != 0)
      fail_because("cannot start the game library", allegro_error[0] ? allegro_error : "the library gave no reason");
   signal(SIGTERM, leave_on_signal);
   signal(SIGINT, leave_on_signal);
   signal(SIGBREAK, leave_on_signal);
   errno = 0;
   if (install_timer() != 0)
      fail("cannot start the timer");
}

void start_window(void)
{
   errno = 0;
   if (set_gfx_mode(GFX_GDI, WINDOW_W, WINDOW_H, 0, 0) != 0)
      fail("cannot open the window");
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

void check_window(void)
{
   /* the window's close button does nothing, and nothing else destroys it */
}

/* ---- where the files are ---- */

static int join(char *out, size_t size, const char *folder, const char *name)
{
   size_t len = strlen(folder);
   const char *sep = len && (folder[len - 1] == '\\' || folder[len - 1] == '/') ? "" : "\\";
   int n = snprintf(out, size, "%s%s%s", folder, sep, name);
   return n > 0 && static_cast<size_t>(n) < size;
}

int library_config_files(const char *exe_folder, int installed, PLACE places[MAX_PLACES])
{
   int n = 0;
   char env[PATH_SIZE];
   const wchar_t *value = _wgetenv(L"ALLEGRO");
   /* the library's own order: beside the executable, then $ALLEGRO */
   places[n].ours = !installed;
   n += join(places[n].path, PATH_SIZE, exe_folder, "allegro.cfg");
   if (value && value[0] && to_utf8(value, env, sizeof env)) {
      places[n].ours = 1;
      n += join(places[n].path, PATH_SIZE, env, "allegro.cfg");
   }
   return n;
}

int executable_folder(char *folder, size_t size)
{
   DWORD len = GetModuleFileNameW(nullptr, wide, WIDE_SIZE);
   if (len == 0 || len >= WIDE_SIZE)
      return 0;
   wchar_t *sep = wcsrchr(wide, L'\\');
   if (!sep)
      return 0;
   sep[1] = L'\0';
   return to_utf8(wide, folder, size);
}

/* a folder takes a new file: one is made and is gone again at once */
static int folder_takes_files(const wchar_t *folder)
{
   wchar_t probe[WIDE_SIZE];
   _snwprintf(probe, WIDE_SIZE, L"%ls%lsblockwell-%lu.probe", folder,
              wcslen(folder) && folder[wcslen(folder) - 1] == L'\\' ? L"" : L"\\", GetCurrentProcessId());
   probe[WIDE_SIZE - 1] = L'\0';
   HANDLE h = CreateFileW(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
   if (h == INVALID_HANDLE_VALUE)
      return 0;
   CloseHandle(h);
   return 1;
}

int installed_copy(const char *exe_folder)
{
   /* Program Files and any other folder the player cannot write */
   return !to_wide(exe_folder, wide) || !folder_takes_files(wide);
}

int user_config_file(char *path, size_t size)
{
   wchar_t appdata[MAX_PATH];
   char folder[PATH_SIZE];
   if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appdata) != S_OK
       || !to_utf8(appdata, folder, sizeof folder))
      return 0;
   return join(path, size, folder, "Blockwell\\allegro.cfg");
}

int file_exists(const char *path)
{
   if (!to_wide(path, wide))
      return 0;
   DWORD attr = GetFileAttributesW(wide);
   return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

static void folder_of(const wchar_t *path, wchar_t *folder)
{
   wcsncpy(folder, path, WIDE_SIZE - 1);
   folder[WIDE_SIZE - 1] = L'\0';
   wchar_t *sep = wcsrchr(folder, L'\\');
   if (sep)
      sep[1] = L'\0';
   else
      wcscpy(folder, L".\\");
}

int can_write(const char *path)
{
   if (!to_wide(path, wide))
      return 0;
   DWORD attr = GetFileAttributesW(wide);
   if (attr == INVALID_FILE_ATTRIBUTES) {
      folder_of(wide, wide2);
      return folder_takes_files(wide2);
   }
   if (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
      return 0;
   HANDLE h = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
   if (h == INVALID_HANDLE_VALUE)
      return 0;
   CloseHandle(h);
   return 1;
}

static char chunk[65536];

int read_file(const char *path, TEXT *text)
{
   text_clear(text);
   if (!to_wide(path, wide)) {
      errno = EINVAL;
      return -1;
   }
   DWORD attr = GetFileAttributesW(wide);
   if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
      return 0;                          /* a folder is no file */
   HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
   if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
         return 0;
      return failed_with(error) - 1;
   }
   int ok = 1;
   for (;;) {
      DWORD got;
      if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
         ok = failed_with(GetLastError());
         break;
      }
      if (got == 0)
         break;
      if (!text_append(text, chunk, got)) {
         errno = ENOMEM;
         ok = 0;
         break;
      }
   }
   CloseHandle(h);
   return ok ? 1 : -1;
}

int make_folders_for(const char *path)
{
   if (!to_wide(path, wide)) {
      errno = EINVAL;
      return 0;
   }
   /* past the drive (C:\) or the server and share (\\server\share\) */
   wchar_t *p = wide;
   if (p[0] == L'\\' && p[1] == L'\\') {
      p = wcschr(p + 2, L'\\');
      p = p ? wcschr(p + 1, L'\\') : nullptr;
   }
   else if (p[0] && p[1] == L':')
      p += 2;
   for (p = p ? wcschr(p + 1, L'\\') : nullptr; p; p = wcschr(p + 1, L'\\')) {
      *p = L'\0';
      if (!CreateDirectoryW(wide, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
         return failed_with(GetLastError());
      *p = L'\\';
   }
   return 1;
}

/* A file beside the score's, held open by one copy alone and gone when it
 * closes, however the game ends: another copy asking for it waits.  (The
 * folder itself cannot be held so: the system and the process's own
 * current folder keep it open.) */
int lock_folder_of(const char *path)
{
   if (!to_wide(path, wide) || wcslen(wide) + 6 >= WIDE_SIZE) {
      errno = EINVAL;
      return -1;
   }
   wcscat(wide, L".lock");
   for (DWORD waited = 0;; waited += LOCK_TRY_MS) {
      HANDLE h = CreateFileW(wide, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (h != INVALID_HANDLE_VALUE)
         return static_cast<int>(reinterpret_cast<intptr_t>(h));
      if (GetLastError() != ERROR_SHARING_VIOLATION)
         return -2;                      /* none to be had here (a folder the player cannot write): saved unlocked */
      if (waited >= SAVE_SECONDS * 1000) {
         errno = ETIMEDOUT;
         return -1;
      }
      Sleep(LOCK_TRY_MS);
   }
}

void unlock_folder(int lock)
{
   if (lock >= 0)
      CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(lock)));
}

/* ---- writing ---- */

static int write_all(HANDLE h, const char *bytes, size_t n)
{
   for (size_t done = 0; done < n;) {
      DWORD put;
      if (!WriteFile(h, bytes + done, static_cast<DWORD>(n - done), &put, nullptr))
         return failed_with(GetLastError());
      if (put == 0)
         return failed_with(ERROR_DISK_FULL);
      done += put;
   }
   return 1;
}

static int write_at(HANDLE h, const char *bytes, size_t n, size_t at)
{
   LARGE_INTEGER where;
   where.QuadPart = static_cast<LONGLONG>(at);
   return SetFilePointerEx(h, where, nullptr, FILE_BEGIN) ? write_all(h, bytes, n) : failed_with(GetLastError());
}

/* A new file beside the old, flushed and moved over it.  -1: no new file
 * can be made in that folder. */
static int replace_by_move(const wchar_t *target, const TEXT *text)
{
   for (unsigned int n = GetCurrentProcessId();; n++) {
      _snwprintf(temp_name, WIDE_SIZE, L"%ls.%08x.new", target, n);
      temp_name[WIDE_SIZE - 1] = L'\0';
      temp_live = 1;
      HANDLE h = CreateFileW(temp_name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
         DWORD error = GetLastError();
         temp_live = 0;
         if (error == ERROR_FILE_EXISTS)
            continue;
         failed_with(error);
         return error == ERROR_ACCESS_DENIED ? -1 : 0;
      }
      int ok = write_all(h, text->bytes, text->len) && (FlushFileBuffers(h) || failed_with(GetLastError()));
      int err = errno;
      CloseHandle(h);
      /* a plain rename does not replace a file on Windows */
      if (ok && !MoveFileExW(temp_name, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
         failed_with(GetLastError());
         err = errno;
         ok = 0;
      }
      if (!ok)
         DeleteFileW(temp_name);
      temp_live = 0;
      errno = err;
      return ok;
   }
}

/* the changed bytes written into the file itself, room made first; any
 * failure puts the old bytes back */
static int write_in_place(const wchar_t *target, const TEXT *old, const TEXT *text, size_t from)
{
   HANDLE h = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
   if (h == INVALID_HANDLE_VALUE)
      return failed_with(GetLastError());
   size_t common = old->len < text->len ? old->len : text->len;
   int ok = text->len <= old->len || write_at(h, text->bytes + old->len, text->len - old->len, old->len);
   ok = ok && write_at(h, text->bytes + from, common - from, from);
   LARGE_INTEGER end;
   end.QuadPart = static_cast<LONGLONG>(text->len);
   ok = ok && SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h) && FlushFileBuffers(h);
   if (!ok) {
      int err = errno ? errno : EIO;
      write_at(h, old->bytes + from, common - from, from);
      end.QuadPart = static_cast<LONGLONG>(old->len);
      if (SetFilePointerEx(h, end, nullptr, FILE_BEGIN))
         SetEndOfFile(h);
      errno = err;
   }
   CloseHandle(h);
   return ok;
}

int write_file(const char *path, const TEXT *old, const TEXT *text, size_t changed_from)
{
   static wchar_t target[WIDE_SIZE];
   if (!to_wide(path, target)) {
      errno = EINVAL;
      return 0;
   }
   DWORD attr = GetFileAttributesW(target);
   if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = EISDIR;
      return 0;
   }
   int replaced = replace_by_move(target, text);
   if (replaced >= 0 || attr == INVALID_FILE_ATTRIBUTES)
      return replaced > 0;
   return write_in_place(target, old, text, changed_from);
}
