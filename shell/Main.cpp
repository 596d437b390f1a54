// Process entry. Replaced by the full start-up sequence as the shell lands.
int main() { return 0; }
