/*
 * Entry point handing the command line and embedded files to the shell.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) {
  return korvane::desktop::shell::run(argc, argv, korvane::desktop::shell::embedded_files());
}
