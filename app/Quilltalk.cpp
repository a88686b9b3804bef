// The program entry. Until the reader window exists the program starts and
// ends cleanly.
int main() { return 0; }
