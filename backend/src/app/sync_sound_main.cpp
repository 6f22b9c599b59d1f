// zelko-sync-sound: cameras of one ride lined up by their sound, for the
// service (see sound_sync/sync_helper.hpp).
#include "sound_sync/sync_helper.hpp"

int main(int argc, char** argv) { return zelko::run_sync_helper(argc, argv); }
