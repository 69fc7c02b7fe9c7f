// vqx7305: plays the TV application against one simulated board. It loads
// the driver image into the stand-in, adds the board and prints what the
// driver traced; --bus-log adds every register access and bus transaction.
#include <host/session.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

void usage() {
    fprintf(stderr,
            "usage: vqx7305 [--bus-log] [--driver IMAGE] [--radio FILE]\n"
            "  --bus-log       print the board's bus log beside the driver's traces\n"
            "  --driver IMAGE  the driver image to load (default: vqx7305.so beside this program)\n"
            "  --radio FILE    the radio environment the board receives, a TOML file\n"
            "                  (default: the built-in one)\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool busLog = false;
    std::string image = vqxhost::defaultImagePath(argv[0]);
    vqxhost::SessionOptions options;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--bus-log") == 0) {
            busLog = true;
        } else if (strcmp(argv[i], "--driver") == 0 && i + 1 < argc) {
            image = argv[++i];
        } else if (strcmp(argv[i], "--radio") == 0 && i + 1 < argc) {
            try {
                options.board.environment = vqx::RadioEnvironment::load(argv[++i]);
            } catch (const std::exception& e) {
                fprintf(stderr, "vqx7305: %s\n", e.what());
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }

    vqxhost::Session session(options);
    kstub::System& sys = session.system();
    sys.log().echoTo(stdout);
    session.board().enableBusLog(busLog);
    if (busLog) {
        session.board().setBusLogCallback(
            [](const std::string& line) { fprintf(stdout, "%s\n", line.c_str()); });
    }

    int rc = 0;
    NTSTATUS status = session.loadImage(image);
    if (!NT_SUCCESS(status)) {
        fprintf(stderr, "vqx7305: the driver did not load (status 0x%08X)\n", unsigned(status));
        rc = 1;
    } else {
        status = session.addDevice();
        if (!NT_SUCCESS(status)) {
            fprintf(stderr, "vqx7305: the driver refused the device (status 0x%08X)\n",
                    unsigned(status));
            rc = 1;
        }
    }
    fflush(stdout);
    fprintf(stdout, "%s", session.finish().c_str());
    if (sys.verifier().count() != 0) rc = 1;
    return rc;
}
