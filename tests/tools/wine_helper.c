/* wine_helper.c: another Windows program, for the Wine test.  Built with
 * MinGW-w64 by the test itself; run under the same prefix as the game.
 *
 *   hold PATH SHARE MS READY   opens PATH for reading with that sharing
 *                              (any of r, w, d; - for none), writes READY
 *                              once it holds it, and lets go MS ms later
 *   hold-writing PATH SHARE MS READY   the same, opened for reading and
 *                              writing (as an editor or a sync client does)
 *   quit TITLE                 posts WM_QUIT to the thread of the window
 *                              with that title
 *   attributes PATH [HEX]      sets the file's attributes to HEX; prints
 *                              them, in hex
 *
 * Status 0 when it did it; 2 when it could not, said on standard error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static int said(const char *what, DWORD error)
{
   fprintf(stderr, "wine_helper: %s: error %lu\n", what, (unsigned long)error);
   return 2;
}

static int hold(const wchar_t *path, DWORD access, const wchar_t *share_letters, DWORD ms, const wchar_t *ready)
{
   DWORD share = 0;
   for (const wchar_t *p = share_letters; *p; p++)
      share |= *p == L'r' ? FILE_SHARE_READ : *p == L'w' ? FILE_SHARE_WRITE : *p == L'd' ? FILE_SHARE_DELETE : 0;
   HANDLE h = CreateFileW(path, access, share, NULL, OPEN_EXISTING, 0, NULL);
   if (h == INVALID_HANDLE_VALUE)
      return said("open", GetLastError());
   HANDLE r = CreateFileW(ready, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
   if (r == INVALID_HANDLE_VALUE)
      return said("ready", GetLastError());
   CloseHandle(r);
   Sleep(ms);
   CloseHandle(h);
   return 0;
}

static int quit(const wchar_t *title)
{
   HWND w = FindWindowW(NULL, title);
   if (!w)
      return said("no such window", GetLastError());
   DWORD thread = GetWindowThreadProcessId(w, NULL);
   if (!PostThreadMessageW(thread, WM_QUIT, 0, 0))
      return said("post", GetLastError());
   return 0;
}

static int attributes(const wchar_t *path, const wchar_t *hex)
{
   if (hex && !SetFileAttributesW(path, (DWORD)wcstoul(hex, NULL, 16)))
      return said("set", GetLastError());
   DWORD now = GetFileAttributesW(path);
   if (now == INVALID_FILE_ATTRIBUTES)
      return said("get", GetLastError());
   printf("%lx\n", (unsigned long)now);
   return 0;
}

int wmain(int argc, wchar_t **argv)
{
   int writing = argc == 6 && wcscmp(argv[1], L"hold-writing") == 0;
   if (writing || (argc == 6 && wcscmp(argv[1], L"hold") == 0))
      return hold(argv[2], writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                  wcscmp(argv[3], L"-") == 0 ? L"" : argv[3], (DWORD)wcstoul(argv[4], NULL, 10), argv[5]);
   if (argc == 3 && wcscmp(argv[1], L"quit") == 0)
      return quit(argv[2]);
   if ((argc == 3 || argc == 4) && wcscmp(argv[1], L"attributes") == 0)
      return attributes(argv[2], argc == 4 ? argv[3] : NULL);
   fprintf(stderr, "usage: wine_helper hold|hold-writing PATH SHARE MS READY | quit TITLE | attributes PATH [HEX]\n");
   return 2;
}
