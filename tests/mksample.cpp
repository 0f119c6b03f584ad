// PLACEHOLDER until the sample data base lands.
int main() { return 0; }
