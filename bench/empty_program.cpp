// A program that does nothing: what starting a program costs, the reference for whole-program
// times under Wine.
int main() { return 0; }
