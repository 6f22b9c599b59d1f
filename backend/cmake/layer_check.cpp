// Linked with one layer's whole archive and only the layers below it: the
// program does not link when that layer uses anything of a layer above.
int main() { return 0; }
