/* sound.cpp: the clear sound, a short burst of filtered noise that dies away.
 *
 * Nothing is loaded from a file: the sample is synthesised once at start-up
 * from the C library's generator, whose first draws after seeding it takes,
 * so it is the same for every game that starts from the same seed.
 */
#include <cstdlib>

#include <allegro.h>

#include "present.h"

#define CLEAR_SOUND_RATE  22050
#define CLEAR_VOLUME      255
#define CLEAR_PAN         55       /* left of centre, on 0 (left) .. 255 (right) */
#define CLEAR_PITCH       1600     /* per mille of the sample's rate: 0.23 s */

SAMPLE *clear_sound;

void make_clear_sound(void)
{
   clear_sound = create_sample(8, 0, CLEAR_SOUND_RATE, CLEAR_SOUND_LEN);
   if (!clear_sound)
      return;                      /* start-up reports it */

   const int len = CLEAR_SOUND_LEN;
   unsigned char *data = static_cast<unsigned char *>(clear_sound->data);
   float n = 0.0f;                 /* the low-pass filter's state */

   /* each step is formed in double and rounded to float where it is stored */
   for (int i = 0; i < len; i++) {
      float e = static_cast<float>(static_cast<double>(len - i) / len * 255.0);   /* linear fade */
      int u = rand() & 255;
      n = static_cast<float>((u / 255.0 - 0.5) * 0.25 + 0.75 * static_cast<double>(n));
      /* |n| stays below 0.5, so the byte lies within 0..255 */
      data[i] = static_cast<unsigned char>(static_cast<int>(static_cast<double>(n) * e + 128.0));
   }
}

void play_clear_sound(void)
{
   /* silently does nothing when the library found no sound output */
   play_sample(clear_sound, CLEAR_VOLUME, CLEAR_PAN, CLEAR_PITCH, 0);
}
