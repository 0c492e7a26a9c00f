/* text.cpp: a file's bytes in memory. */
#include <cstdlib>
#include <cstring>

#include "text.h"

int text_reserve(TEXT *t, size_t n)
{
   if (t->len + n + 1 <= t->size)
      return 1;
   size_t size = t->size ? t->size : 4096;
   while (size < t->len + n + 1)
      size *= 2;
   char *grown = static_cast<char *>(realloc(t->bytes, size));
   if (!grown)
      return 0;
   t->bytes = grown;
   t->size = size;
   return 1;
}

int text_append(TEXT *t, const void *bytes, size_t n)
{
   if (!text_reserve(t, n))
      return 0;
   if (n)
      memcpy(t->bytes + t->len, bytes, n);
   t->len += n;
   t->bytes[t->len] = '\0';           /* handy for strtol(), never counted */
   return 1;
}

void text_clear(TEXT *t)
{
   t->len = 0;
   if (t->bytes)
      t->bytes[0] = '\0';
}

void text_free(TEXT *t)
{
   free(t->bytes);
   // Null and zero again, so a later append can start afresh.
   t->bytes = nullptr;
   t->len = t->size = 0;
}
