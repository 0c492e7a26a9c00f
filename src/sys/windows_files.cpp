/* windows_files.cpp: the file calls of files.h on Windows.
 *
 * Paths are UTF-8 in the game and reach the system through its wide
 * character calls only: the ANSI ones turn any name outside the code page
 * into '?'.  Buffers are the caller's stack: these calls run on the game's
 * own thread, on the thread a save runs in and on the console's Ctrl+C
 * thread.
 *
 * Windows owners are not compared: every file and folder is NO_OWNER, as
 * the player is.  A symbolic link or a junction needs administrator
 * rights or developer mode to make, so a link counts as the system's
 * (owner 0): it is followed, but a dangling one is never given a target.
 *
 * Nothing on Windows cuts a waiting call short: the deadline is kept by
 * the shared code between its tries, and sys_run_bounded's thread covers
 * a call that never returns.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <windows.h>
#include <shlobj.h>
#include <winioctl.h>

#include "files.h"
#include "../save/safe_file.h"

#define WIDE_SIZE  PATH_SIZE             /* a path of PATH_SIZE UTF-8 bytes has no more UTF-16 units */
#define SHARE_ALL  (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)

const char SYS_SEPARATOR = '\\';

long sys_player(void)
{
   return NO_OWNER;                      /* as every file's owner: the same, never compared */
}

int sys_is_root(void)
{
   return 0;
}

int sys_is_absolute(const char *path)
{
   /* a drive's root, a server's share, or the current drive's root */
   return (path[0] && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) || path[0] == '\\' || path[0] == '/';
}

/* ---- errors ---- */

/* errno for what the system said went wrong; always returns 0 */
static int failed_with(DWORD error)
{
   switch (error) {
   case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_BAD_NETPATH:
   case ERROR_DIRECTORY: errno = ENOENT; break;
   case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_USER_MAPPED_FILE: errno = FILE_IN_USE; break;
   case ERROR_ACCESS_DENIED: case ERROR_PRIVILEGE_NOT_HELD: errno = EACCES; break;
   case ERROR_WRITE_PROTECT: errno = EROFS; break;
   case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
   case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
   case ERROR_FILENAME_EXCED_RANGE: case ERROR_BUFFER_OVERFLOW: errno = ENAMETOOLONG; break;
   case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
   case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
   case ERROR_CANT_RESOLVE_FILENAME: errno = ELOOP; break;
   case ERROR_NOT_SUPPORTED: case ERROR_INVALID_FUNCTION: errno = ENOTSUP; break;
   default: errno = EIO; break;
   }
   return 0;
}

static int failed_now(void)
{
   return failed_with(GetLastError());
}

static int to_wide(const char *utf8, wchar_t *out)
{
   if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, WIDE_SIZE) > 0)
      return 1;
   errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EINVAL;
   return 0;
}

static int to_utf8(const wchar_t *in, char *out, size_t size)
{
   if (WideCharToMultiByte(CP_UTF8, 0, in, -1, out, static_cast<int>(size), nullptr, nullptr) > 0)
      return 1;
   errno = ENAMETOOLONG;
   return 0;
}

static HANDLE handle_of(FILE_HANDLE h)
{
   return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));
}

static FILE_HANDLE file_handle(HANDLE h)
{
   return h == INVALID_HANDLE_VALUE ? NO_HANDLE : static_cast<FILE_HANDLE>(reinterpret_cast<intptr_t>(h));
}

/* ---- the deadline and time ---- */

/* the system's tick count: the wall's clock, whatever the program's says */
static unsigned long long deadline_at;

void sys_begin_deadline(unsigned int ms)
{
   deadline_at = GetTickCount64() + ms;
}

int sys_deadline_passed(void)
{
   return deadline_at && GetTickCount64() >= deadline_at;
}

void sys_end_deadline(void)
{
   deadline_at = 0;
}

void sys_sleep_ms(unsigned int ms)
{
   Sleep(ms);
}

/* ---- folders ---- */

void sys_note_program(const char *)
{
   /* the system always says where the executable is */
}

/* a folder's wide name as UTF-8, ending in its separator */
static int folder_utf8(const wchar_t *folder, char *out, size_t size)
{
   size_t len = wcslen(folder);
   if (!len || !to_utf8(folder, out, size))
      return 0;
   size_t n = strlen(out);
   if (out[n - 1] != '\\' && out[n - 1] != '/') {
      if (n + 2 > size) {
         errno = ENAMETOOLONG;
         return 0;
      }
      out[n] = '\\';
      out[n + 1] = '\0';
   }
   return 1;
}

int sys_folder(int which, char *folder, size_t size)
{
   wchar_t wide[WIDE_SIZE];
   switch (which) {
   case FOLDER_GAME: {
      DWORD len = GetModuleFileNameW(nullptr, wide, WIDE_SIZE);
      if (len == 0 || len >= WIDE_SIZE)
         return 0;
      wchar_t *sep = wcsrchr(wide, L'\\');
      if (!sep)
         return 0;
      sep[1] = L'\0';
      return folder_utf8(wide, folder, size);
   }
   case FOLDER_ALLEGRO: {
      const wchar_t *value = _wgetenv(L"ALLEGRO");
      return value && value[0] && folder_utf8(value, folder, size);
   }
   case FOLDER_PLAYER_CONFIG:
      if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, wide) != S_OK)
         return 0;
      return folder_utf8(wide, folder, size);
   case FOLDER_TEMP: {
      /* in its long form, as the executable's path comes: the system may
       * give TEMP as C:\Users\JRGEN~1\... */
      wchar_t temp[WIDE_SIZE];
      DWORD len = GetTempPathW(WIDE_SIZE, temp);
      if (len == 0 || len >= WIDE_SIZE)
         return 0;
      DWORD longer = GetLongPathNameW(temp, wide, WIDE_SIZE);
      return folder_utf8(longer > 0 && longer < WIDE_SIZE ? wide : temp, folder, size);
   }
   default: return 0;                   /* no home files nor system folder that the library reads */
   }
}

/* ---- names ---- */

/* the reparse point's data, as the system keeps it */
typedef struct REPARSE_DATA {
   ULONG tag;
   USHORT length, reserved;
   USHORT substitute_at, substitute_len, print_at, print_len;
   ULONG flags;                          /* symbolic links only (relative or not); a junction's names start here */
   WCHAR names[1];
} REPARSE_DATA;

static int is_link_tag(ULONG tag)
{
   return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

static ULONG reparse_tag(HANDLE h, BYTE *buffer, DWORD size)
{
   DWORD got;
   if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, size, &got, nullptr) || got < 8)
      return 0;
   return reinterpret_cast<REPARSE_DATA *>(buffer)->tag;
}

static void describe(HANDLE h, const BY_HANDLE_FILE_INFORMATION *f, int link, PATH_INFO *info)
{
   memset(info, 0, sizeof *info);
   if (link)
      info->kind = PATH_LINK;
   else if (f->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      info->kind = PATH_FOLDER;
   else
      info->kind = GetFileType(h) == FILE_TYPE_DISK ? PATH_FILE : PATH_OTHER;
   info->size = static_cast<unsigned long long>(f->nFileSizeHigh) << 32 | f->nFileSizeLow;
   info->id = static_cast<unsigned long long>(f->nFileIndexHigh) << 32 | f->nFileIndexLow;
   info->disk = f->dwVolumeSerialNumber;
   info->links = f->nNumberOfLinks;
   info->owner = link ? 0 : NO_OWNER;   /* a link is the system's: see the top of the file */
   info->group = NO_OWNER;
   info->mode = -1;
   info->extras = 0;                     /* the replace keeps what a new file would lose */
}

/* the path the system reaches through a handle, in the form a path is
 * written: C:\... or \\server\share\... */
static int final_path(HANDLE h, wchar_t *out)
{
   wchar_t got[WIDE_SIZE];
   DWORD len = GetFinalPathNameByHandleW(h, got, WIDE_SIZE, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
   if (len == 0 || len >= WIDE_SIZE)
      return 0;
   const wchar_t *p = got;
   if (wcsncmp(p, L"\\\\?\\UNC\\", 8) == 0) {
      _snwprintf(out, WIDE_SIZE, L"\\\\%ls", p + 8);
      out[WIDE_SIZE - 1] = L'\0';
      return 1;
   }
   if (wcsncmp(p, L"\\\\?\\", 4) == 0)
      p += 4;
   wcscpy(out, p);
   return 1;
}

/* A file reached through a link the system follows by itself, with no
 * reparse point to be seen (Wine shows a Unix link so): its final path
 * is not the one it was opened by. */
static int reached_through_link(HANDLE h, const wchar_t *path)
{
   wchar_t full[WIDE_SIZE], real[WIDE_SIZE], long_form[WIDE_SIZE];
   DWORD len = GetFullPathNameW(path, WIDE_SIZE, full, nullptr);
   if (len == 0 || len >= WIDE_SIZE || !final_path(h, real))
      return 0;
   len = GetLongPathNameW(full, long_form, WIDE_SIZE);
   return _wcsicmp(len > 0 && len < WIDE_SIZE ? long_form : full, real) != 0;
}

int sys_path_info(const char *path, PATH_INFO *info)
{
   wchar_t wide[WIDE_SIZE];
   memset(info, 0, sizeof *info);
   if (!to_wide(path, wide))
      return 0;
   /* the name itself, a link at its end not followed; no data asked for,
    * so no other program's sharing keeps it out */
   HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
   if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY)
         return failed_with(error);
      info->kind = PATH_MISSING;
      info->owner = info->group = NO_OWNER;
      info->mode = -1;
      return 1;
   }
   BY_HANDLE_FILE_INFORMATION f;
   if (!GetFileInformationByHandle(h, &f)) {
      int ok = failed_now();
      CloseHandle(h);
      return ok;
   }
   int link = 0;
   if (f.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      static_assert(sizeof(REPARSE_DATA) <= 64, "the reparse header");
      BYTE buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
      link = is_link_tag(reparse_tag(h, buffer, sizeof buffer));
   }
   else if (!(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      link = reached_through_link(h, wide);
   describe(h, &f, link, info);
   CloseHandle(h);
   return 1;
}

int sys_handle_info(FILE_HANDLE h, PATH_INFO *info)
{
   BY_HANDLE_FILE_INFORMATION f;
   if (!GetFileInformationByHandle(handle_of(h), &f))
      return failed_now();
   describe(handle_of(h), &f, 0, info);
   return 1;
}

int sys_link_target(const char *link, char *target, size_t size)
{
   wchar_t wide[WIDE_SIZE], out[WIDE_SIZE];
   if (!to_wide(link, wide))
      return 0;
   HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
   if (h == INVALID_HANDLE_VALUE)
      return failed_now();
   BYTE buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
   ULONG tag = reparse_tag(h, buffer, sizeof buffer);
   CloseHandle(h);
   if (is_link_tag(tag)) {
      /* the name as it was written: the print name, else the system's
       * own form without its \??\ */
      const REPARSE_DATA *r = reinterpret_cast<const REPARSE_DATA *>(buffer);
      const WCHAR *names = tag == IO_REPARSE_TAG_SYMLINK ? r->names : reinterpret_cast<const WCHAR *>(&r->flags);
      size_t at = r->print_len ? r->print_at : r->substitute_at, len = r->print_len ? r->print_len : r->substitute_len;
      const WCHAR *name = names + at / sizeof(WCHAR);
      len /= sizeof(WCHAR);
      if (!r->print_len && len >= 4 && wcsncmp(name, L"\\??\\", 4) == 0) {
         name += 4;
         len -= 4;
      }
      if (len >= WIDE_SIZE) {
         errno = ENAMETOOLONG;
         return 0;
      }
      wmemcpy(out, name, len);
      out[len] = L'\0';
      return to_utf8(out, target, size);
   }
   /* a link the system follows by itself: where it leads, in full */
   h = CreateFileW(wide, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
   if (h == INVALID_HANDLE_VALUE)
      return failed_now();
   int ok = final_path(h, out);
   CloseHandle(h);
   if (!ok) {
      errno = EINVAL;
      return 0;
   }
   return to_utf8(out, target, size);
}

/* a folder takes a new file: one is made and is gone again at once */
static int folder_takes_files(const wchar_t *folder)
{
   wchar_t probe[WIDE_SIZE];
   size_t len = wcslen(folder);
   _snwprintf(probe, WIDE_SIZE, L"%ls%lsblockwell-%lu.probe", len ? folder : L".",
              len && (folder[len - 1] == L'\\' || folder[len - 1] == L'/') ? L"" : L"\\", GetCurrentProcessId());
   probe[WIDE_SIZE - 1] = L'\0';
   HANDLE h = CreateFileW(probe, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
   if (h == INVALID_HANDLE_VALUE)
      return failed_now();
   CloseHandle(h);
   return 1;
}

/* A read-only file is the player's word that it must not change: no,
 * and the shared code keeps the score in their own file instead.  A file
 * another program holds may be changed once it lets go. */
int sys_can_write(const char *path)
{
   wchar_t wide[WIDE_SIZE];
   if (!to_wide(path, wide))
      return 0;
   DWORD attr = GetFileAttributesW(wide);
   if (attr == INVALID_FILE_ATTRIBUTES) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND)
         return failed_with(error);
      wchar_t *sep = wcsrchr(wide, L'\\'), *slash = wcsrchr(wide, L'/');
      if (slash > sep)
         sep = slash;
      if (sep)
         sep[1] = L'\0';
      else
         wide[0] = L'\0';
      return folder_takes_files(wide);
   }
   if (attr & FILE_ATTRIBUTE_DIRECTORY)
      return folder_takes_files(wide);
   if (attr & FILE_ATTRIBUTE_READONLY) {
      errno = EACCES;
      return 0;
   }
   HANDLE h = CreateFileW(wide, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
   if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? 1 : failed_with(error);
   }
   CloseHandle(h);
   return 1;
}

int sys_make_folder(const char *path, const PATH_INFO *)
{
   wchar_t wide[WIDE_SIZE];
   if (!to_wide(path, wide))
      return 0;
   if (CreateDirectoryW(wide, nullptr))
      return 1;
   DWORD error = GetLastError();
   return error == ERROR_ALREADY_EXISTS ? 1 : failed_with(error);
}

int sys_remove(const char *path)
{
   wchar_t wide[WIDE_SIZE];
   return to_wide(path, wide) && (DeleteFileW(wide) || failed_now());
}

#define KEPT_ATTRIBUTES  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)

/* ReplaceFileW keeps the old file's attributes (read-only aside, hidden,
 * system), its ACL and its creation time; a move gives a file that was
 * not there a name.  Another program holding the file, even with full
 * sharing, is FILE_IN_USE: the shared code tries again. */
int sys_replace(const char *by, const char *path)
{
   wchar_t from[WIDE_SIZE], to[WIDE_SIZE];
   if (!to_wide(by, from) || !to_wide(path, to))
      return 0;
   DWORD old = GetFileAttributesW(to);
   if (old == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
      return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) || failed_now();
   DWORD kept = old == INVALID_FILE_ATTRIBUTES ? 0 : old & KEPT_ATTRIBUTES;
   /* a program holding the old file without delete sharing keeps any
    * replace out: seen before ReplaceFileW tries, which may leave a
    * temporary of its own behind when it fails (Wine's does, rf*.tmp) */
   HANDLE probe = CreateFileW(to, DELETE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
   if (probe != INVALID_HANDLE_VALUE)
      CloseHandle(probe);
   else if (GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_LOCK_VIOLATION)
      return failed_now();
   if (ReplaceFileW(to, from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      /* where the replace itself drops them (Wine does, and some network
       * filesystems), they are given back: the score is in place either way */
      DWORD now = GetFileAttributesW(to);
      if (now != INVALID_FILE_ATTRIBUTES && (now & KEPT_ATTRIBUTES) != kept)
         SetFileAttributesW(to, (now & ~KEPT_ATTRIBUTES & ~FILE_ATTRIBUTE_NORMAL) | kept);
      return 1;
   }
   DWORD error = GetLastError();
   /* the old file could not be moved aside or removed: it is open
    * without the sharing a replace needs, or was made read-only */
   if (error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT
       || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      DWORD attr = GetFileAttributesW(to);
      if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY))
         error = ERROR_ACCESS_DENIED;
      else
         error = ERROR_SHARING_VIOLATION;
   }
   return failed_with(error);
}

int sys_sync_folder(const char *)
{
   return 1;                             /* a name reaches the disk with the file's flush on Windows */
}

/* ---- a file's bytes ---- */

static FILE_HANDLE open_file(const char *path, DWORD access, DWORD share, DWORD create, DWORD flags)
{
   wchar_t wide[WIDE_SIZE];
   if (!to_wide(path, wide))
      return NO_HANDLE;
   HANDLE h = CreateFileW(wide, access, share, nullptr, create, flags, nullptr);
   if (h == INVALID_HANDLE_VALUE)
      failed_now();
   return file_handle(h);
}

/* the link itself where the name is one: the shared code, which looked
 * at what it followed, then sees it is no file */
FILE_HANDLE sys_open_read(const char *path)
{
   return open_file(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
}

FILE_HANDLE sys_open_write(const char *path)
{
   return open_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
}

/* FILE_SHARE_DELETE: the Ctrl+C handler removes it while it is open */
FILE_HANDLE sys_create(const char *path, const PATH_INFO *)
{
   return open_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
}

long sys_read(FILE_HANDLE h, void *bytes, size_t n)
{
   DWORD got;
   DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
   if (!ReadFile(handle_of(h), bytes, want, &got, nullptr))
      return failed_now() - 1;
   return static_cast<long>(got);
}

/* at an offset of its own, so that the Ctrl+C thread and the save's
 * thread never share a file position */
int sys_write_at(FILE_HANDLE h, const void *bytes, size_t n, unsigned long long at)
{
   const char *p = static_cast<const char *>(bytes);
   for (size_t done = 0; done < n;) {
      OVERLAPPED where;
      memset(&where, 0, sizeof where);
      unsigned long long offset = at + done;
      where.Offset = static_cast<DWORD>(offset);
      where.OffsetHigh = static_cast<DWORD>(offset >> 32);
      size_t left = n - done;
      DWORD put;
      if (!WriteFile(handle_of(h), p + done, left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left), &put, &where))
         return failed_now();
      if (put == 0)
         return failed_with(ERROR_DISK_FULL);
      done += put;
   }
   return 1;
}

int sys_set_length(FILE_HANDLE h, unsigned long long length)
{
   FILE_END_OF_FILE_INFO end;
   end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
   return SetFileInformationByHandle(handle_of(h), FileEndOfFileInfo, &end, sizeof end) || failed_now();
}

int sys_sync(FILE_HANDLE h)
{
   return FlushFileBuffers(handle_of(h)) || failed_now();
}

int sys_close(FILE_HANDLE h)
{
   return CloseHandle(handle_of(h)) || failed_now();
}

/* ---- the lock ---- */

/* A hidden file beside the score's, held by one copy alone (no sharing)
 * and gone with its handle, however the game ends. */
FILE_HANDLE sys_lock(const char *path, const PATH_INFO *)
{
   wchar_t wide[WIDE_SIZE];
   if (!to_wide(path, wide))
      return NO_HANDLE;
   HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
   if (h != INVALID_HANDLE_VALUE)
      return file_handle(h);
   DWORD error = GetLastError();
   if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
      return failed_with(error) - 1;     /* another copy holds it */
   /* none to be had here: a folder that takes no new file (the save goes
    * on unlocked, and may still write the file in place) */
   if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || error == ERROR_PATH_NOT_FOUND
       || error == ERROR_FILE_NOT_FOUND || error == ERROR_NOT_SUPPORTED || error == ERROR_DISK_FULL) {
      errno = ENOLCK;
      return NO_HANDLE;
   }
   return failed_with(error) - 1;
}

void sys_unlock(FILE_HANDLE lock, const char *)
{
   CloseHandle(handle_of(lock));         /* the file goes with it */
}
