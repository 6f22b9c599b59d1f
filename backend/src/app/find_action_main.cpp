// zelko-find-action: where the action is in a stretch of a clip, for the
// service (see reframe/action_helper.hpp).
#include "reframe/action_helper.hpp"

int main(int argc, char** argv) { return zelko::run_action_helper(argc, argv); }
