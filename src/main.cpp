// The application's entry point.
#include <cstdio>

int main() {
    std::puts("Quarnel: the application window is not built yet; use quarnel-invoke to run commands.");
    return 0;
}
