// zelko-draw: cards and overlay frames for the render, in a process of its
// own (see render/drawing_helper.hpp).
#include "render/drawing_helper.hpp"

int main(int argc, char** argv) { return zelko::run_drawing_helper(argc, argv); }
