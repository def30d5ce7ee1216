// Stands in for a test program whose tests all need POSIX (Windows build).
int main() { return 0; }
