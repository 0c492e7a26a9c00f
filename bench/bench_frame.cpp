/* The cost of one frame, piece by piece, beside the floor of touching as
 * many bytes as the picture has.
 *
 * Needs an X display (bench/run starts a private Xvfb): the copy is timed
 * into the real window the game uses.  Every figure is reported as the
 * median of repeated runs, and as a share of the game's 50 ms frame and a
 * ratio to the floor.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <allegro.h>
#include <benchmark/benchmark.h>

#include "../src/core/game_state.h"
#include "../src/present/present.h"

namespace {

/* mid-game: a ragged stack of 8 rows, the piece over it, Right held
 * against the wall so every frame looks at the keys, moves, collides and
 * undoes; the fall timer is far away, so no frame locks or removes rows */
void mid_game(void)
{
   memset(&game, 0, sizeof(game));
   game.running = 1;
   init_board();
   for (int r = 12; r < WELL_ROWS; r++)
      for (int c = 0; c < WELL_COLS; c++)
         if ((r * 7 + c * 3) % 5)
            game.board[r * BOARD_COLS + WELL_LEFT + c] = static_cast<signed char>(1 + (r + c) % 7);
   game.kind = 5;
   game.rotation = 1;
   game.x = 11;
   game.y = 6;
   shape_of(game.kind, game.rotation);
   game.next_kind = 1;
   game.next_shape = 0x0123;
   game.fall_timer = INT_MAX;
   game.frame_count = 1000;
   game.lines = 37;
   game.score = 12345;
   game.high_score = 67890;
   key[KEY_RIGHT] = 1;
}

void BM_run_frame(benchmark::State &state)
{
   mid_game();
   for (auto _ : state) {
      game.frame_count++;
      run_frame();
      benchmark::DoNotOptimize(game.x);
   }
   key[KEY_RIGHT] = 0;
}

void BM_compose_frame(benchmark::State &state)
{
   mid_game();
   for (auto _ : state) {
      clear_bitmap(back_buffer);
      compose_frame();
      benchmark::ClobberMemory();
   }
}

void BM_copy_to_window(benchmark::State &state)
{
   mid_game();
   compose_frame();
   for (auto _ : state)
      blit(back_buffer, screen, 0, 0, 0, 0, WINDOW_W, WINDOW_H);
}

void BM_memset_floor(benchmark::State &state)
{
   static unsigned char bytes[WINDOW_W * WINDOW_H];   /* 101,376: one byte a pixel */
   int v = 0;
   for (auto _ : state) {
      memset(bytes, ++v, sizeof(bytes));
      benchmark::ClobberMemory();
   }
}

BENCHMARK(BM_run_frame);
BENCHMARK(BM_compose_frame);
BENCHMARK(BM_copy_to_window);
BENCHMARK(BM_memset_floor);

/* the usual console report, then the medians side by side */
class RatioReporter : public benchmark::ConsoleReporter {
public:
   RatioReporter() : ConsoleReporter(OO_None) {}

   void ReportRuns(const std::vector<Run> &runs) override
   {
      ConsoleReporter::ReportRuns(runs);
      for (const Run &r : runs)
         if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
            medians[r.run_name.function_name] = r.GetAdjustedRealTime();   /* ns */
   }

   void Finalize() override
   {
      ConsoleReporter::Finalize();
      double floor = medians["BM_memset_floor"];
      printf("\n%-20s %12s %14s %10s\n", "median", "ns", "of 50 ms", "x floor");
      double frame = 0;
      for (const char *name : { "BM_run_frame", "BM_compose_frame", "BM_copy_to_window", "BM_memset_floor" }) {
         double ns = medians[name];
         if (strcmp(name, "BM_memset_floor") != 0)
            frame += ns;
         printf("%-20s %12.0f %13.5f%% %10.2f\n", name + 3, ns, ns / 50e6 * 100, floor > 0 ? ns / floor : 0);
      }
      printf("%-20s %12.0f %13.5f%% %10.2f\n", "whole frame", frame, frame / 50e6 * 100, floor > 0 ? frame / floor : 0);
   }

private:
   std::map<std::string, double> medians;
};

}

int main(int argc, char **argv)
{
   if (allegro_init() != 0 || set_gfx_mode(GFX_AUTODETECT_WINDOWED, WINDOW_W, WINDOW_H, 0, 0) != 0) {
      fprintf(stderr, "bench_frame: needs an X display (%s)\n", allegro_error);
      return 1;
   }
   back_buffer = create_bitmap(WINDOW_W, WINDOW_H);
   make_clear_sound();

   /* medians of repeated runs: single timings are noisy here */
   std::vector<char *> args(argv, argv + argc);
   static char reps[] = "--benchmark_repetitions=15", only[] = "--benchmark_report_aggregates_only=true";
   args.insert(args.begin() + 1, { reps, only });
   int n = static_cast<int>(args.size());
   benchmark::Initialize(&n, args.data());
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();
   return 0;
}
END_OF_MAIN()
