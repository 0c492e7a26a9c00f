/* idle_window: the floor of the game's CPU use.  The same library start-up
 * and window as the game, a loop on rest(50) and nothing drawn: what the
 * library's background thread and its rest() cost by themselves. */
#include <cstdio>

#include <allegro.h>

int main(void)
{
   if (allegro_init() != 0)
      return 1;
   install_timer();
   install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, nullptr);
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 288, 352, 0, 0) != 0)
      return 1;
   install_keyboard();
   while (!key[KEY_ESC])
      rest(50);
   return 0;
}
END_OF_MAIN()
