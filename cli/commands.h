// The subcommands of tessaro-cli. Each returns the process exit status.
#pragma once

int RunInfo(int argc, char** argv);      // argv[0] = "info"
int RunConvert(int argc, char** argv);   // argv[0] = "convert"
int RunMosaic(int argc, char** argv);    // argv[0] = "mosaic" (cli/mosaic_command.cpp)
int RunDetect(int argc, char** argv);    // argv[0] = "detect" (cli/detect_command.cpp)
