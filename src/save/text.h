/* text.h: a file's bytes, held in memory sized to the file. */
#ifndef TEXT_H_INCLUDED
#define TEXT_H_INCLUDED

#include <cstddef>

typedef struct TEXT {
   char *bytes;                          /* always followed by a NUL, never counted */
   size_t len, size;
} TEXT;

int text_reserve(TEXT *t, size_t n);                     /* room for n more bytes; 0 when out of memory */
int text_append(TEXT *t, const void *bytes, size_t n);   /* 0 when out of memory */
void text_clear(TEXT *t);                                /* keeps the memory */
void text_free(TEXT *t);

#endif
