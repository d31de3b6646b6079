// Minimal entry until the client lands.
int main() { return 0; }
