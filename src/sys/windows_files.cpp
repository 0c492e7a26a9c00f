/* windows_files.cpp: the file calls of files.h on Windows.
 *
 * Paths are UTF-8 in the game and reach the system through its wide
 * character calls only: the ANSI ones turn any name outside the code page
 * into '?'.  Buffers are the caller's stack: these calls run on the game's
 * own thread, on a work's thread and on the console's Ctrl+C thread.
 *
 * Windows owners are not compared: every file and folder is NO_OWNER, as
 * the player is.  A symbolic link or a junction needs administrator
 * rights or developer mode to make, so a link counts as the system's
 * (owner 0): it is followed, but a dangling one is never given a target.
 * Where a folder or a file is on its disk is told by the path the system
 * finally names it by, never by the one it was reached through: a drive
 * letter given by SUBST, a network drive, a Z: path under Wine, a linked
 * folder on the way all name the same place.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <windows.h>
#include <shlobj.h>

#include "files.h"

#define WIDE_SIZE  PATH_SIZE             /* a path of PATH_SIZE UTF-8 bytes has no more UTF-16 units */
#define SHARE_ALL  (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)

const char SYS_SEPARATOR = '\\';

long sys_player(void)
{
   return NO_OWNER;                      /* as every file's owner: the same, never compared */
}

int sys_is_absolute(const char *path)
{
   /* a drive's root, a server's share, or the current drive's root */
   return (path[0] && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) || path[0] == '\\' || path[0] == '/';
}

/* ---- errors and names ---- */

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

/* CON, PRN, AUX, NUL, COM1-9, LPT1-9, with whatever follows a dot, and
 * spaces at the end: Windows opens the device */
static int names_a_device(const wchar_t *name, size_t len)
{
   static const wchar_t *const devices[] = { L"CON", L"PRN", L"AUX", L"NUL" }, *const numbered[] = { L"COM", L"LPT" };
   size_t stem = 0;
   while (stem < len && name[stem] != L'.')
      stem++;
   while (stem > 0 && name[stem - 1] == L' ')
      stem--;
   for (const wchar_t *d : devices)
      if (stem == 3 && _wcsnicmp(name, d, 3) == 0)
         return 1;
   for (const wchar_t *d : numbered)
      if (stem == 4 && _wcsnicmp(name, d, 3) == 0 && name[3] >= L'1' && name[3] <= L'9')
         return 1;
   return 0;
}

static int to_wide(const char *utf8, wchar_t *out)
{
   if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, WIDE_SIZE) <= 0) {
      errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EINVAL;
      return 0;
   }
   for (const wchar_t *p = out; *p;) {
      size_t len = wcscspn(p, L"\\/");
      if (names_a_device(p, len)) {
         errno = NAME_OF_A_DEVICE;
         return 0;
      }
      p += len + (p[len] != L'\0');
   }
   return 1;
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

/* what is at a path, no link at its end followed; no data asked for, so
 * no other program's sharing keeps it out */
static HANDLE open_name(const wchar_t *path, DWORD follow)
{
   return CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

/* the path the system finally names an open file or folder by, in the
 * form a path is written: C:\... or \\server\share\... */
static int final_path(HANDLE h, wchar_t *out)
{
   wchar_t got[WIDE_SIZE];
   DWORD len = GetFinalPathNameByHandleW(h, got, WIDE_SIZE, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
   if (len == 0 || len >= WIDE_SIZE)
      return 0;
   if (wcsncmp(got, L"\\\\?\\UNC\\", 8) == 0)
      _snwprintf(out, WIDE_SIZE, L"\\\\%ls", got + 8);
   else
      _snwprintf(out, WIDE_SIZE, L"%ls", wcsncmp(got, L"\\\\?\\", 4) == 0 ? got + 4 : got);
   out[WIDE_SIZE - 1] = L'\0';
   return 1;
}

/* ---- time ---- */

void sys_sleep_ms(unsigned int ms)
{
   Sleep(ms);
}

unsigned long long sys_now_ms(void)
{
   return GetTickCount64();              /* the system's count, whatever the program's clock says */
}

/* ---- folders ---- */

void sys_note_program(const char *)
{
   /* the system always says where the executable is */
}

/* a folder's wide name as UTF-8, ending in its separator; the game's and
 * TEMP as the system finally names them, so that one can be compared with
 * the other (TEMP may come as C:\Users\JRGEN~1\..., the game by a Z: path).
 * The game's is its .exe's final path less the file's name: a folder named
 * with a space at its end is no folder by that name when opened itself. */
static int folder_utf8(const wchar_t *path, int final, int less_a_file, char *out, size_t size)
{
   wchar_t named[WIDE_SIZE];
   HANDLE h = final ? open_name(path, 1) : INVALID_HANDLE_VALUE;
   int ok = h != INVALID_HANDLE_VALUE && final_path(h, named);
   if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
   if (!ok)
      _snwprintf(named, WIDE_SIZE, L"%ls", path);
   named[WIDE_SIZE - 1] = L'\0';
   wchar_t *sep = less_a_file ? wcsrchr(named, L'\\') : nullptr;
   if (sep)
      sep[1] = L'\0';
   if (!named[0] || (less_a_file && !sep) || !to_utf8(named, out, size))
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
      return len > 0 && len < WIDE_SIZE && folder_utf8(wide, 1, 1, folder, size);
   }
   case FOLDER_ALLEGRO: {
      const wchar_t *value = _wgetenv(L"ALLEGRO");
      return value && value[0] && folder_utf8(value, 0, 0, folder, size);
   }
   case FOLDER_PLAYER_CONFIG:
      return SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, wide) == S_OK
             && folder_utf8(wide, 0, 0, folder, size);
   case FOLDER_TEMP: {
      DWORD len = GetTempPathW(WIDE_SIZE, wide);
      return len > 0 && len < WIDE_SIZE && folder_utf8(wide, 1, 0, folder, size);
   }
   default: return 0;                   /* no home files nor system folder that the library reads */
   }
}

/* ---- names ---- */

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
   info->changed = static_cast<unsigned long long>(f->ftLastWriteTime.dwHighDateTime) << 32 | f->ftLastWriteTime.dwLowDateTime;
   info->links = f->nNumberOfLinks;
   info->owner = link ? 0 : NO_OWNER;   /* a link is the system's: see the top of the file */
   info->group = NO_OWNER;
   info->mode = -1;
   info->extras = 0;                     /* the replace keeps what a new file would lose */
}

/* A link: a reparse point that is a symbolic link or a junction, or a file
 * the system reaches through a link without a reparse point to be seen
 * (Wine shows a Unix link so), whose final path is not its folder's final
 * path and its own name. */
static int is_link(HANDLE h, const wchar_t *path, const BY_HANDLE_FILE_INFORMATION *f)
{
   FILE_ATTRIBUTE_TAG_INFO tag;
   if (f->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)
             && (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
   if (f->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      return 0;
   wchar_t folder[WIDE_SIZE], folder_final[WIDE_SIZE], real[WIDE_SIZE];
   _snwprintf(folder, WIDE_SIZE, L"%ls", path);
   folder[WIDE_SIZE - 1] = L'\0';
   wchar_t *sep = wcsrchr(folder, L'\\'), *slash = wcsrchr(folder, L'/');
   sep = slash > sep ? slash : sep;
   const wchar_t *name = sep ? path + (sep - folder) + 1 : path;
   if (sep)
      sep[1] = L'\0';
   HANDLE parent = open_name(sep ? folder : L".", 1);
   int ok = parent != INVALID_HANDLE_VALUE && final_path(parent, folder_final) && final_path(h, real);
   if (parent != INVALID_HANDLE_VALUE)
      CloseHandle(parent);
   wchar_t *cut = ok ? wcsrchr(real, L'\\') : nullptr;
   if (!cut)
      return 0;
   *cut = L'\0';
   /* a folder's own final path drops the spaces its name ends with (Wine) */
   size_t n = wcslen(real), m = wcslen(folder_final);
   while (m > 0 && folder_final[m - 1] == L'\\')
      m--;
   while (n > m && real[n - 1] == L' ')
      n--;
   return _wcsicmp(cut + 1, name) != 0 || n != m || _wcsnicmp(real, folder_final, m) != 0;
}

int sys_path_info(const char *path, PATH_INFO *info)
{
   wchar_t wide[WIDE_SIZE];
   memset(info, 0, sizeof *info);
   if (!to_wide(path, wide))
      return 0;
   HANDLE h = open_name(wide, 0);
   size_t len = wcslen(wide);
   if (h == INVALID_HANDLE_VALUE && len && (wide[len - 1] == L' ' || wide[len - 1] == L'.') && len + 1 < WIDE_SIZE) {
      /* the system drops the spaces and dots a path's last name ends with:
       * a folder named so is opened as the folder it is by one more "\" */
      wcscat(wide, L"\\");
      h = open_name(wide, 0);
   }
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
   int ok = GetFileInformationByHandle(h, &f) || failed_now();
   if (ok)
      describe(h, &f, is_link(h, wide, &f), info);
   CloseHandle(h);
   return ok;
}

int sys_handle_info(FILE_HANDLE h, PATH_INFO *info)
{
   BY_HANDLE_FILE_INFORMATION f;
   if (!GetFileInformationByHandle(handle_of(h), &f))
      return failed_now();
   describe(handle_of(h), &f, 0, info);
   return 1;
}

/* where a link leads, in full, as the system follows it (a dangling one
 * leads nowhere the game would make) */
int sys_link_target(const char *link, char *target, size_t size)
{
   wchar_t wide[WIDE_SIZE], out[WIDE_SIZE];
   if (!to_wide(link, wide))
      return 0;
   HANDLE h = open_name(wide, 1);
   if (h == INVALID_HANDLE_VALUE)
      return failed_now();
   int ok = final_path(h, out);
   CloseHandle(h);
   return ok ? to_utf8(out, target, size) : (errno = EINVAL, 0);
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
   if (attr == INVALID_FILE_ATTRIBUTES)
      return failed_now();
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
   return CreateDirectoryW(wide, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS || failed_now();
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
   /* Wine's ReplaceFileW says ERROR_DIRECTORY in a folder whose name ends
    * in a space, where a move does it */
   if (ReplaceFileW(to, from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
       || (GetLastError() == ERROR_DIRECTORY && MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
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
      error = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY) ? ERROR_ACCESS_DENIED
                                                                                 : ERROR_SHARING_VIOLATION;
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

/* no write sharing: no other program writes it meanwhile, nor has it open
 * for writing now */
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

/* at an offset of its own, so that the Ctrl+C thread and the work's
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
 * and gone with its handle, however the game ends: the open is the lock. */
FILE_HANDLE sys_open_lock(const char *path, const PATH_INFO *, PATH_INFO *opened, int *made)
{
   wchar_t wide[WIDE_SIZE];
   *made = 0;
   if (!to_wide(path, wide))
      return NO_HANDLE;
   HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
   if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      /* none to be had here: a folder that takes no new file (the save goes
       * on unlocked, and may still write the file in place) */
      if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || error == ERROR_PATH_NOT_FOUND
          || error == ERROR_FILE_NOT_FOUND || error == ERROR_NOT_SUPPORTED || error == ERROR_DISK_FULL) {
         errno = ENOLCK;
         return NO_HANDLE;
      }
      return failed_with(error) - 1;     /* FILE_IN_USE: another copy holds it */
   }
   *made = GetLastError() != ERROR_ALREADY_EXISTS;
   if (!sys_handle_info(file_handle(h), opened)) {
      CloseHandle(h);
      return NO_HANDLE;
   }
   return file_handle(h);
}

int sys_try_lock(FILE_HANDLE)
{
   return 1;                             /* held since it was opened */
}

void sys_unlock(FILE_HANDLE lock, const char *)
{
   CloseHandle(handle_of(lock));         /* the file goes with it */
}
