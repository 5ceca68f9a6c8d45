// tavrix-update: the update tool's window. No arguments besides Qt's own
// and --version.
#include <cstring>
#include <iostream>

#include "qt/application.h"
#include "version.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "tavrix-update " << tavrix::kVersion << "\n";
        return 0;
    }
    tavrix::qt::CTavrixUpdateApp app(argc, argv);
    return app.InitInstance();
}
