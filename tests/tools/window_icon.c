/* window_icon WINDOW: what the window tells a desktop about itself, from
 * the X server: its class, its icon hint's picture (the pixmap and its
 * mask) and its _NET_WM_ICON, each picture as rows of RRGGBB, "......"
 * where it is clear:
 *   class NAME CLASS
 *   hint W H          then H rows
 *   net W H           then H rows
 * The end-to-end tests hold them against the game's icon file. */
#include <stdio.h>
#include <stdlib.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

static void print_pixel(unsigned long rgb, int clear)
{
   if (clear)
      printf("......");
   else
      printf("%06lX", rgb & 0xFFFFFF);
}

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: window_icon WINDOW\n");
      return 2;
   }
   Display *d = XOpenDisplay(NULL);
   if (!d)
      return 1;
   Window w = (Window)strtoul(argv[1], NULL, 0);

   XClassHint class_hint;
   if (XGetClassHint(d, w, &class_hint))
      printf("class %s %s\n", class_hint.res_name, class_hint.res_class);

   XWMHints *hints = XGetWMHints(d, w);
   if (hints && (hints->flags & IconPixmapHint)) {
      Window root;
      int x, y;
      unsigned int width, height, border, depth;
      XGetGeometry(d, hints->icon_pixmap, &root, &x, &y, &width, &height, &border, &depth);
      XImage *picture = XGetImage(d, hints->icon_pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
      XImage *mask = (hints->flags & IconMaskHint)
                        ? XGetImage(d, hints->icon_mask, 0, 0, width, height, 1, XYPixmap) : NULL;
      printf("hint %u %u\n", width, height);
      for (unsigned int r = 0; r < height; r++, putchar('\n'))
         for (unsigned int c = 0; c < width; c++)
            print_pixel(XGetPixel(picture, (int)c, (int)r), mask && !XGetPixel(mask, (int)c, (int)r));
   }

   Atom type;
   int format;
   unsigned long n, after;
   unsigned char *data;
   if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                          &format, &n, &after, &data) == Success && data && n >= 2) {
      unsigned long *icon = (unsigned long *)data, width = icon[0], height = icon[1];
      printf("net %lu %lu\n", width, height);
      for (unsigned long i = 0; i < width * height && i + 2 < n; i++) {
         print_pixel(icon[2 + i], (icon[2 + i] >> 24) == 0);
         if (i % width == width - 1)
            putchar('\n');
      }
   }
   XCloseDisplay(d);
   return 0;
}
