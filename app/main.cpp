// r7kflash: writes the embedded firmware image into an R7K radio modem over a serial port.
#include "app/application.h"

int main(int argc, char** argv) { return r7k::app::runFlashApplication(argc, argv); }
