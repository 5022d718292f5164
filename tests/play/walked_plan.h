// The plan of a song as it was first made: every part walked record by
// record (PartWalker), and the song's clock read off a SongWalk of all the
// parts. Slow for a long song, and plainly right: the reference that the
// arithmetic of PlanSong is checked against.
#pragma once

#include "output/yex_image.h"
#include "play/timeline.h"

namespace mml2yex::test {

play::SongPlan WalkedPlan(const YexImage& image, const play::PlayOptions& options);

}  // namespace mml2yex::test
