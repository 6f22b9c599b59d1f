// zelko-hear-speech: voice decisions over a clip's speech band, for the
// local analysis (see local_analysis/speech_helper.hpp).
#include "local_analysis/speech_helper.hpp"

int main(int argc, char** argv) { return zelko::run_speech_helper(argc, argv); }
