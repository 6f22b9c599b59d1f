// zelko-find-beats: the beat grid of a music track, for the service (see
// music/beat_helper.hpp).
#include "music/beat_helper.hpp"

int main(int argc, char** argv) { return zelko::run_beat_helper(argc, argv); }
