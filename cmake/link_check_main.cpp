// The executable that a library is linked into whole, to show that the
// libraries it declares give every symbol it uses.
int main() { return 0; }
