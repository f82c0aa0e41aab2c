// Process entry point. The start-up order, the restart loop and the main loop arrive with
// the application shell; for now the engine parses nothing and exits.
int main(int, char**) { return 0; }
