#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-version") == 0) {
            std::puts("wexel " WEXEL_VERSION);
            return 0;
        }
    }
    std::fputs("wexel: this build cannot run scripts yet\n", stderr);
    return 0;
}
