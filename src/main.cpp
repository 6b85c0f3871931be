/*
 * Builds the platform from the command line and runs StartUp on it.
 */
#include "platform/native_platform.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  sepswap::StartUp(sepswap::NativePlatform(argc, argv));
}
