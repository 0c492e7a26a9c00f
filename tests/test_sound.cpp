/* The clear sound: synthesis from the generator's first draws, and playback. */
#include <cmath>
#include <cstdlib>

#include <allegro.h>
#include <gtest/gtest.h>

#include "headless.h"
#include "../src/present/present.h"

namespace {

class Sound : public ::testing::Test {
protected:
   void SetUp() override { start_headless(); }
};

/* The same noise computed another way: the envelope and the filter in long
 * double, rounded to float only where the stored state is float. */
std::vector<int> expected_bytes(unsigned int seed)
{
   srand(seed);
   std::vector<int> bytes;
   float n = 0;
   for (int i = 0; i < 8192; i++) {
      float e = static_cast<float>(255.0L * (8192 - i) / 8192);
      long double u = rand() % 256;
      n = static_cast<float>(0.25L * (u / 255 - 0.5L) + 0.75L * n);
      bytes.push_back(static_cast<int>(std::trunc(static_cast<long double>(n) * e + 128)));
   }
   return bytes;
}

TEST_F(Sound, SampleIsTheFilteredNoiseOfTheFirstDraws)
{
   for (unsigned int seed : { 1u, 1704067200u, 4000000000u }) {
      std::vector<int> want = expected_bytes(seed);
      int after = rand();                    /* the draw that follows the 8,192 */
      srand(seed);
      destroy_sample(clear_sound);
      make_clear_sound();
      ASSERT_NE(clear_sound, nullptr);
      EXPECT_EQ(rand(), after) << "seed " << seed << ": the sound takes exactly 8,192 draws";
      EXPECT_EQ(clear_sound->bits, 8);
      EXPECT_EQ(clear_sound->stereo, 0);
      EXPECT_EQ(clear_sound->freq, 22050);
      ASSERT_EQ(clear_sound->len, 8192u);

      const unsigned char *data = static_cast<const unsigned char *>(clear_sound->data);
      int mismatches = 0, low = 255, high = 0;
      for (int i = 0; i < 8192; i++) {
         mismatches += data[i] != want[i];
         low = std::min(low, static_cast<int>(data[i]));
         high = std::max(high, static_cast<int>(data[i]));
      }
      EXPECT_EQ(mismatches, 0) << "seed " << seed;
      EXPECT_GE(data[0], 96);
      EXPECT_LE(data[0], 159);
      EXPECT_TRUE(data[8191] == 127 || data[8191] == 128) << static_cast<int>(data[8191]);
      EXPECT_LT(low, 110) << "a burst of noise, not a flat line";
      EXPECT_GT(high, 146);
   }
}

/* A filter computed in single precision differs from this by one byte in
 * about one start time of a hundred, somewhere in the sample: two thousand
 * start times in a row leave it no room. */
TEST_F(Sound, EveryByteMatchesForTwoThousandStartTimes)
{
   int differing = 0;
   for (unsigned int seed = 0; seed < 2000; seed++) {
      std::vector<int> want = expected_bytes(seed);
      srand(seed);
      destroy_sample(clear_sound);
      make_clear_sound();
      ASSERT_NE(clear_sound, nullptr);
      const unsigned char *data = static_cast<const unsigned char *>(clear_sound->data);
      for (int i = 0; i < 8192; i++)
         if (data[i] != want[static_cast<size_t>(i)] && differing++ < 5)
            ADD_FAILURE() << "seed " << seed << ", byte " << i << ": " << static_cast<int>(data[i])
                          << ", not " << want[static_cast<size_t>(i)];
   }
   EXPECT_EQ(differing, 0);
}

TEST_F(Sound, PlaysAtFullVolumeLeftOfCentreAndFasterWithoutLoop)
{
   reset_spies();
   play_clear_sound();
   ASSERT_EQ(play_calls.size(), 1u);
   EXPECT_EQ(play_calls[0].vol, 255);
   EXPECT_EQ(play_calls[0].pan, 55);
   EXPECT_EQ(play_calls[0].freq, 1600);
   EXPECT_EQ(play_calls[0].loop, 0);
}

}
