// tavrix-update: the update tool's window. No arguments besides Qt's own.
#include "qt/tavrix_update_app.h"

int main(int argc, char** argv) {
    tavrix::qt::CTavrixUpdateApp app(argc, argv);
    return app.InitInstance();
}
