#include <iostream>

int main(int argc, char** argv) {
    (void)argv;
    if (argc < 2) {
        std::cout << "usage: quenorkef <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n" << std::flush;
        return 2;
    }
    return 0;
}
