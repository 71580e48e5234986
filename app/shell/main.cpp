// Entry point of krymobile. The screens are not built yet: the program only says so.
#include <cstdio>

int main() {
    std::puts("krymobile: the device SDK and platform layer are being built; the screens come later.");
    return 0;
}
