/* first_picture: waits for the game's window to be mapped and drawn, and
 * prints the CLOCK_MONOTONIC time (seconds) at which each was first seen.
 * "Drawn" is the wall's grey at a pixel of the left wall below the preview. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

static double now(void)
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return t.tv_sec + t.tv_nsec / 1e9;
}

static Window find(Display *d, Window w, const char *name)
{
   char *n = NULL;
   XWindowAttributes a;
   if (XFetchName(d, w, &n) && n) {
      int match = strcmp(n, name) == 0;
      XFree(n);
      if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
         return w;
   }
   Window root, parent, *kids = NULL;
   unsigned int count = 0;
   Window found = 0;
   if (XQueryTree(d, w, &root, &parent, &kids, &count)) {
      for (unsigned int i = 0; i < count && !found; i++)
         found = find(d, kids[i], name);
      if (kids)
         XFree(kids);
   }
   return found;
}

int main(void)
{
   double limit = now() + 10;
   Display *d = XOpenDisplay(NULL);
   if (!d)
      return 1;
   Window w = 0;
   while (!w && now() < limit) {
      w = find(d, DefaultRootWindow(d), "blockwell");
      if (!w) {
         struct timespec pause = { 0, 500000 };
         nanosleep(&pause, NULL);
      }
   }
   if (!w)
      return 1;
   printf("mapped %.6f\n", now());
   while (now() < limit) {
      XImage *img = XGetImage(d, w, 8, 200, 1, 1, AllPlanes, ZPixmap);
      if (img) {
         unsigned long p = XGetPixel(img, 0, 0);
         XDestroyImage(img);
         if (p == 0x555555) {
            printf("drawn %.6f\n", now());
            return 0;
         }
      }
      struct timespec pause = { 0, 500000 };
      nanosleep(&pause, NULL);
   }
   return 1;
}
