/*
 * Pins the naming rules: FormFileNames turns one argument into a score name and a YEX name, and
 * EndsInMmlOfAnotherCase picks out endings that differ from ".mml" in case alone, such as
 * song.MML, which the first test shows gaining a second ending.
 */
#include "driver/file_names.h"

#include <gtest/gtest.h>

namespace mml2yex {
namespace {

TEST(FileNames, ScoreAndYexNamesFromTheArgument) {
  struct Case {
    const char* argument;
    const char* score;
    const char* yex;
  };
  // The score name gains ".mml" unless it already ends in exactly that; the YEX name gains ".yex"
  // and keeps any ending before it.
  const Case cases[] = {
      {"song", "song.mml", "song.yex"},
      {"song.mml", "song.mml", "song.mml.yex"},
      {"song.MML", "song.MML.mml", "song.MML.yex"},
      {"mml", "mml.mml", "mml.yex"},
      {".mml", ".mml", ".mml.yex"},
      {"  song", "song.mml", "song.yex"},
      {"\tsong", "\tsong.mml", "\tsong.yex"},  // only spaces are removed
      {"song ", "song .mml", "song .yex"},
      {"dir/song.mml", "dir/song.mml", "dir/song.mml.yex"},
  };
  for (const Case& c : cases) {
    const FileNames n = FormFileNames(c.argument);
    EXPECT_EQ(n.filename2, c.score) << c.argument;
    EXPECT_EQ(n.newfilename, c.yex) << c.argument;
  }
  EXPECT_EQ(FormFileNames("   ").filename, "");
  EXPECT_EQ(FormFileNames("").filename, "");
}

TEST(FileNames, MmlEndingsOfAnotherCase) {
  for (const char* name : {"UP.MML", "Up.Mml", "a.mmL", ".MML"}) {
    EXPECT_TRUE(EndsInMmlOfAnotherCase(name)) << name;
  }
  for (const char* name : {"song.mml", "song", "MML", "song.MMLx", "mml", ""}) {
    EXPECT_FALSE(EndsInMmlOfAnotherCase(name)) << name;
  }
}

}  // namespace
}  // namespace mml2yex
